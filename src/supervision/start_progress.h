// A start that shows its progress: while an attempt has not announced its link 10 s after it
// was started, the loading page shows the latest line the server wrote, so that a slow first
// start (dependencies installing, a database migrating) can be told from a hang.
//
// The shell updates its own page with a script it runs there (toolkit::Application::
// run_page_script), not with a change of the address's fragment: each same-document navigation
// would add a history entry, and the fragment already carries the page's Notice ("#error="),
// which a progress fragment would have to share or replace. The script calls the page's
// loomeryProgress() with the text as a JSON string literal, so the text stays data; the page
// shows it through textContent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "toolkit/application.h"
#include "url/url.h"

namespace qv::supervision {

inline constexpr auto kProgressAfter = std::chrono::seconds(10);
inline constexpr auto kProgressPeriod = std::chrono::milliseconds(500);
inline constexpr std::size_t kProgressCodePoints = 200;

/// What the page shows of a line (valid UTF-8): what follows its last carriage return (what a
/// terminal would show of a line redrawn in place), without control characters, each
/// bidirectional control (text/paste_safe.h) as U+FFFD, trimmed of White_Space, then at most
/// 200 code points: a longer text is cut after 199 of them and ends in "…".
std::string progress_text(std::string_view line);

/// The script that shows `text` under the loading page's status line; an empty text takes the
/// line away.
std::string progress_script(std::string_view text);

/// Posts a task that shows `text` in the loading window, if it is there and still shows the
/// loading page (`loading_page`, whatever its fragment). Any thread.
void post_progress(const toolkit::AppHandle& app, const url::Url& loading_page, std::string text);

}  // namespace qv::supervision

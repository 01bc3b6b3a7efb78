// A start that shows its progress: while an attempt has not announced its link 10 s after it
// was started, the run reports the latest line the server wrote (a ProgressLine), so that a
// slow first start (dependencies installing, a database migrating) can be told from a hang.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::supervision {

inline constexpr auto kProgressAfter = std::chrono::seconds(10);
inline constexpr auto kProgressPeriod = std::chrono::milliseconds(500);
inline constexpr std::size_t kProgressCodePoints = 200;

/// What the page shows of a line (valid UTF-8): what follows its last carriage return (what a
/// terminal would show of a line redrawn in place), without control characters, each
/// bidirectional control (text/paste_safe.h) as U+FFFD, trimmed of White_Space, then at most
/// 200 code points: a longer text is cut after 199 of them and ends in "…".
std::string progress_text(std::string_view line);

}  // namespace qv::supervision

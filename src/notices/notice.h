// A Notice: what the shell has to tell the user, carried to the loading page inside the page's
// own address ("#error=" + the percent-encoded JSON of the Notice) and rendered there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notices/window_labels.h"
#include "toolkit/application.h"
#include "url/url.h"

namespace qv::notices {

/// A log longer than this many bytes of UTF-8 keeps its end, after the mark "…", so that the
/// whole address stays well inside what the webview accepts.
inline constexpr std::size_t kMaxLogBytes = 16384;
inline constexpr std::string_view kCutMark = "\u2026";

struct NoticeLink {
  std::string label;
  std::string url;
};

struct Notice {
  std::string title;
  std::string body;
  std::optional<NoticeLink> link;
  /// Empty: no log.
  std::string log;
};

/// The JSON string literal of `text`, quotes included: `"` and `\` escaped, tab, line feed and
/// carriage return as \t \n \r, other C0 controls as \u00xx (lower-case hex), everything else
/// as itself. Invalid UTF-8 in `text` is taken as U+FFFD.
std::string json_quote(std::string_view text);

/// Each byte outside A-Z a-z 0-9 - . _ ~ as % and two upper-case hex digits.
std::string percent_encode_unreserved(std::string_view bytes);

/// `log` as valid UTF-8 (U+FFFD for each fault, as the page will get it) if that fits in
/// kMaxLogBytes; otherwise "…" and as much of its end as fits, cut on a character boundary.
std::string bounded_log(std::string_view log);

/// {"title":…,"body":…[,"link":{"label":…,"url":…}][,"log":…]} with no whitespace.
std::string notice_json(const Notice& notice);

/// A copy of `base` whose fragment is "error=" + the percent-encoded JSON of `notice`, the log
/// bounded first.
url::Url notice_address(const url::Url& base, const Notice& notice);

/// Shows `notice` in the window labelled `label`: navigates it to the Notice address and shows
/// it; refusals are ignored. Event-loop thread.
void show_notice_in(toolkit::Application& app, std::string_view label, const url::Url& base,
                    const Notice& notice);

/// Any thread. Builds the address here, then posts one task that looks up "main", else
/// "loading", and shows the Notice there (nothing when neither exists). Being one task queued
/// behind every task posted before it, it sees a main window that an earlier task makes, and
/// never lands in a loading window that such a task is about to destroy. Never waits and never
/// fails; a task refused because the application is quitting is dropped.
void show_notice(const toolkit::AppHandle& app, const url::Url& base, std::string title,
                 std::string body, std::optional<NoticeLink> link, std::string log);

}  // namespace qv::notices

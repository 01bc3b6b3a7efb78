// A Notice: what the shell has to tell the user, carried to the loading page inside the page's
// own address ("#error=" + the percent-encoded JSON of the Notice) and rendered there.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  /// The agents server's log file exists: the card offers to open it. The page is told only
  /// that; which file is the shell's business.
  bool log_file = false;
};

/// What a window's card was made from, kept for the card's actions.
struct ShownNotice {
  /// As the card shows it: the log bounded.
  Notice notice;
  /// For a card about the window's own page (it stopped responding): the address that page
  /// had, to load again. Nothing for a card about the agents server.
  std::optional<url::Url> reload;
  /// With `reload`: the card that window showed when its page stopped responding, which is
  /// its card again once that page is back.
  std::shared_ptr<const ShownNotice> covered;
};

/// The Notice each window showed last. Event-loop thread only.
class NoticeBoard {
 public:
  void record(std::string_view label, ShownNotice shown);
  /// Nothing when the window has shown no card since it was made or last forgotten.
  const ShownNotice* last(std::string_view label) const;
  /// The window shows something else now (or is gone).
  void forget(std::string_view label);

 private:
  std::map<std::string, ShownNotice, std::less<>> shown_;
};

using SharedNoticeBoard = std::shared_ptr<NoticeBoard>;

/// `log` as valid UTF-8 (U+FFFD for each fault, as the page will get it) if that fits in
/// kMaxLogBytes; otherwise "…" and as much of its end as fits, cut on a character boundary.
std::string bounded_log(std::string_view log);

/// {"title":…,"body":…[,"link":{"label":…,"url":…}][,"log":…][,"logFile":true]} with no
/// whitespace; invalid UTF-8 in the texts as U+FFFD, characters outside ASCII as themselves.
std::string notice_json(const Notice& notice);

/// A copy of `base` whose fragment is "error=" + the JSON of `notice`, the log bounded first,
/// with each byte outside A-Z a-z 0-9 - . _ ~ percent-encoded.
url::Url notice_address(const url::Url& base, const Notice& notice);

/// `notice` with its log bounded, as the page gets it.
Notice bounded_notice(Notice notice);

}  // namespace qv::notices

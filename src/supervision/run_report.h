// What a run of the supervisor tells the shell: the reports its listener gets. The supervisor
// knows nothing of the windows; the shell decides what each report shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "notices/notice.h"
#include "toolkit/application.h"
#include "url/url.h"

namespace qv::supervision {

/// An attempt's agents server has announced its link on standard output.
struct LinkAnnounced {
  url::Url link;
};

/// The agents server whose link was announced has ended (it exited, or handed over): nothing
/// of ours answers at its address now.
struct LinkEnded {
  url::Url link;
};

/// The start is slow: what the latest line of the server's output shows (progress_text), or an
/// empty text when the line is to go.
struct ProgressLine {
  std::string text;
};

/// The run is over (`state.run_going` is already cleared), with the Notice the user must see,
/// if any. A run's last report.
struct RunFinished {
  std::optional<notices::Notice> notice;
};

using RunReport = std::variant<LinkAnnounced, LinkEnded, ProgressLine, RunFinished>;

/// Told each report of a run on the event-loop thread, in a task of its own, in the order the
/// run made them. A report refused because the application is quitting is dropped.
using RunListener = std::function<void(const toolkit::AppHandle& app, const RunReport& report)>;

}  // namespace qv::supervision

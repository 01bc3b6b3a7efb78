// What becomes of a window whose web process died: its page is loaded again, unless it died
// moments after the last time too; then it would only die again, in a loop, and the
// application is told instead, once, so that it can tell the user.
#pragma once

#include <chrono>
#include <optional>

namespace qv::toolkit {

class CrashReload {
 public:
  using Clock = std::chrono::steady_clock;
  /// A second death within this time of the one before is not reloaded.
  static constexpr std::chrono::seconds kWindow{10};

  enum class Action {
    Reload,   ///< load the page again
    Report,   ///< tell the application (WindowSettings::web_process_failed)
    Nothing,  ///< told already; the window stays as the application left it
  };

  /// The web process died at `now` (a monotonic time): what to do.
  Action web_process_gone(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_crash_;
  bool reported_ = false;
};

}  // namespace qv::toolkit

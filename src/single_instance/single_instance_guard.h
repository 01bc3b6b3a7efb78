// The single-instance guard: the first copy of the program on a user's desktop holds a lock
// and serves a channel; a later copy hands its launch over to it and ends with status 0
// before it has any window.
//
// A toolkit service, registered before every other so that a second copy ends before the
// other services start anything. The names are formed from the application identifier:
//  - Linux (single_instance_guard_posix.cpp): `flock` on the file `<identifier>-sim` and a
//    socket `<identifier>-siw`, both in the user's runtime folder. A copy killed abruptly
//    leaves the socket file behind but not the lock (the kernel releases it), so the next
//    copy finds the lock free, replaces the stale socket and becomes the first.
//  - Windows (single_instance_guard_win32.cpp): the named mutex `<identifier>-sim` and a
//    hidden window of class `<identifier>-sic` titled `<identifier>-siw` that receives the
//    hand-over as WM_COPYDATA. The system releases the mutex of a copy that ends abruptly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "single_instance/frames.h"
#include "toolkit/service.h"

namespace qv::single_instance {

/// Runs on the event-loop thread of the first copy, once per launch handed over to it.
using SecondLaunchCallback =
    std::function<void(const toolkit::AppHandle& app, const SecondLaunch& launch)>;

/// The launch's startup-notification / activation token from the environment
/// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11, either when only one is set);
/// empty when there is none or it is not a sensible token. Always empty on Windows, where the
/// first copy is let into the foreground instead (AllowSetForegroundWindow).
std::string launch_activation_token();

class SingleInstanceGuard final : public toolkit::Service {
 public:
  /// `arguments` are this copy's command line, program path first. Reads the activation token
  /// now: the toolkit's display set-up takes DESKTOP_STARTUP_ID out of the environment, so
  /// construct the guard before Builder::build.
  SingleInstanceGuard(std::vector<std::string> arguments, SecondLaunchCallback callback);
  ~SingleInstanceGuard() override;

  /// Becomes the first copy (names taken, channel open), or hands the launch over and ends
  /// the process with status 0. Fails when the names or the channel cannot be made. On
  /// Windows the hidden window belongs to the calling thread, which must be the one that
  /// runs the event loop.
  os::Status init(toolkit::ServiceContext& context) override;
  /// Starts answering hand-overs; those that arrived since init wait until now.
  void on_ready(const toolkit::AppHandle& app) override;
  /// Stops answering, takes the channel away, then releases the lock.
  void on_exit(const toolkit::AppHandle& app) override;

  /// The OS's objects, one form per platform; opaque outside the guard's own file.
  struct State;

 private:
  std::vector<std::string> arguments_;
  SecondLaunchCallback callback_;
  std::unique_ptr<State> state_;
};

}  // namespace qv::single_instance

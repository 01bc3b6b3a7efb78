// The single-instance guard: the first copy of the program on a user's desktop holds a lock
// and serves a socket in the user's runtime folder; a later copy hands its launch over to it
// and ends with status 0 before it has any window.
//
// A toolkit service, registered before every other so that a second copy ends before the
// other services start anything. The lock is `<identifier>-sim`, the socket `<identifier>-siw`.
// A copy killed abruptly leaves the socket file behind but not the lock (the kernel releases
// it), so the next copy finds the lock free, replaces the stale socket and becomes the first.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "single_instance/channel.h"
#include "process/unique_fd_posix.h"
#include "toolkit/service.h"

namespace qv::single_instance {

using process::UniqueFd;

/// Runs on the event-loop thread of the first copy, once per launch handed over to it.
using SecondLaunchCallback =
    std::function<void(const toolkit::AppHandle& app, const SecondLaunch& launch)>;

/// The launch's startup-notification / activation token from the environment
/// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11, either when only one is set);
/// empty when there is none or it is not a sensible token.
std::string launch_activation_token();

class SingleInstanceGuard final : public toolkit::Service {
 public:
  /// `arguments` are this copy's command line, program path first. Reads the activation token
  /// now: the toolkit's display set-up takes DESKTOP_STARTUP_ID out of the environment, so
  /// construct the guard before Builder::build.
  SingleInstanceGuard(std::vector<std::string> arguments, SecondLaunchCallback callback);
  ~SingleInstanceGuard() override;

  /// Becomes the first copy (lock held, socket bound), or hands the launch over and ends the
  /// process with status 0. Fails when the runtime folder is refused or the lock or the
  /// socket cannot be made.
  toolkit::Status init(toolkit::ServiceContext& context) override;
  /// Starts answering hand-overs; those that arrived since init wait in the socket's queue.
  void on_ready(const toolkit::AppHandle& app) override;
  /// Stops answering, removes the socket, then releases the lock.
  void on_exit(const toolkit::AppHandle& app) override;

 private:
  toolkit::Status become_first();
  /// The second copy's search: hands over and ends the process, or becomes the first copy
  /// when the lock comes free meanwhile (a launch during the first copy's exit).
  toolkit::Status hand_over_or_become_first();

  std::vector<std::string> arguments_;
  std::string activation_token_;
  SecondLaunchCallback callback_;

  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd socket_;  ///< listening, until on_ready gives it to the listener
  Listener listener_;
  bool first_ = false;
};

}  // namespace qv::single_instance

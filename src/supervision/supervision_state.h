// The record that the supervisor and the application's exit share.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "process/process.h"
#include "supervision/login_environment.h"
#include "supervision/server_log.h"

namespace qv::supervision {

/// The agents server as the child slot holds it: its process, and its pipe ends until the
/// supervisor takes them for reading. Dropping it closes whatever it still holds.
using AgentsServerProcess = process::Child;

/// Created empty by the entry; one reference goes to the start-up hook (and from it to the
/// supervisor thread), one to the run-event handler. Each lock guards one value, and no code
/// holds both: neither is ever held across a sleep or a blocking wait. `wake` needs no lock.
struct SupervisionState {
  std::mutex child_lock;
  /// The agents server running now, if any. Filled by the supervisor; emptied by the
  /// supervisor once it has seen the child end, or by stop_agents_server.
  std::optional<AgentsServerProcess> child;
  /// Set by stop_agents_server, never cleared: no child goes into the slot any more. The
  /// supervisor holds `child_lock` from its check of this through the spawn until the child is
  /// in the slot (a spawn is no wait, but the stop waits for it).
  bool slot_closed = false;

  /// Ends the supervisor's wait for the child's end at once: woken by stop_agents_server.
  /// Left closed when it cannot be made; the child's end still ends the wait then.
  process::Waker wake = [] {
    auto made = process::Waker::make();
    return made ? std::move(made).value() : process::Waker();
  }();

  std::mutex stopping_lock;
  /// Set once by stop_agents_server, never cleared.
  bool stopping = false;

  /// Where every attempt's output is kept. Set by the start-up hook before the supervisor
  /// starts and never changed after, so it is read without a lock; none keeps nothing.
  SharedServerLog log;

  std::mutex runtime_lock;
  /// The Node.js runtime the latest run uses (the one found, or the newer one it switched to);
  /// nothing when it found none, or before any run has looked.
  std::optional<std::filesystem::path> runtime;

  std::mutex login_lock;
  /// What the login shell gave: set by the process's first run once it has asked (without the
  /// lock while it asks, since runs go one at a time), never changed after.
  std::shared_ptr<const LoginEnvironment> login;

  /// A run of the supervisor is going: set by start_run, cleared by the run just before its
  /// last Notice is posted, so that a card on screen always belongs to a run that is over.
  std::atomic<bool> run_going{false};
};

using SharedSupervisionState = std::shared_ptr<SupervisionState>;

/// The file of `state`'s log when one is being written: what a card's Open log opens, and
/// whether a card offers it. Nothing before the start-up hook has opened the log, or when it
/// keeps nothing. Any thread, once the log is set (see `log`).
inline std::optional<std::filesystem::path> kept_log_file(const SupervisionState& state) {
  if (!state.log || !state.log->usable()) return std::nullopt;
  return state.log->path();
}

/// Copy details' line about the login environment (login_details()); empty before the first
/// run has asked, and where there is nothing to ask (Windows). Any thread.
inline std::string login_details_line(SupervisionState& state) {
  std::lock_guard<std::mutex> lock(state.login_lock);
  if (!state.login || state.login->outcome.result == LoginResult::NotNeeded) return {};
  return login_details(state.login->outcome);
}

}  // namespace qv::supervision

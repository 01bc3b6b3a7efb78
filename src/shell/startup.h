// The start-up hook and the assembly of the application.
#pragma once

#include <memory>

#include "shell/app_windows.h"
#include "supervision/supervision_state.h"
#include "supervision/supervisor.h"
#include "toolkit/application.h"

namespace qv::shell {

/// What the start-up hook and the cards' Try again share, made whole before the application
/// is built: every run starts from `setup`, and reports to the windows' owner.
struct Runs {
  supervision::SharedSupervisionState state;
  supervision::RunSetup setup;
  /// Why the agents script could not be located at the start, if it could not: the start
  /// fails with it.
  os::Status located;
};

/// The start-up hook: opens the loading window, opens the server's log and starts the
/// supervisor's first run. An error is fatal to the start; a thread that cannot be started
/// ends the process with "failed to spawn thread". Event-loop thread.
os::Status start_up(const toolkit::AppHandle& app, AppWindows& windows, const Runs& runs);

/// Assembles the application and runs it; never returns. Main thread, once. The command line
/// goes to the single-instance guard (a second copy hands it over); the shell reads nothing
/// from it.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace qv::shell

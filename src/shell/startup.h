// The start-up hook and the assembly of the application.
#pragma once

#include <memory>
#include <optional>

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

/// The early-start hook's work (toolkit::EarlyStartHook): opens the server's log and starts the
/// supervisor's first run, before the web engine and the loading window exist; the run's
/// reports wait for the loading window (AppWindows). Nothing when the agents script was not
/// located (the start then fails in start_up). Main thread, before the loop runs.
std::optional<supervision::RunStart> start_first_run(const toolkit::AppHandle& app,
                                                     const Runs& runs);

/// The start-up hook: opens the loading window (or "main" at once when the first run's link
/// has come already). An error is fatal to the start (the fatal exit's Exit event stops the
/// server started early); a first run that had no thread ends the process with "failed to
/// spawn thread".
/// Event-loop thread.
os::Status start_up(const toolkit::AppHandle& app, AppWindows& windows, const Runs& runs,
                    std::optional<supervision::RunStart> first_run);

/// Assembles the application and runs it; never returns. Main thread, once. The command line
/// goes to the single-instance guard (a second copy hands it over); the shell reads nothing
/// from it.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace qv::shell

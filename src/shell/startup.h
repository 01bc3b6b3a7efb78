// The start-up hook and the assembly of the application.
#pragma once

#include <memory>
#include <optional>

#include "notices/notice.h"
#include "os/result.h"
#include "supervision/supervision_state.h"
#include "supervision/supervisor.h"
#include "toolkit/application.h"

namespace qv::shell {

/// What the start-up hook and the cards' Try again share: the runs' setup, made by the hook.
struct Runs {
  supervision::SharedSupervisionState state;
  notices::SharedNoticeBoard board;
  std::optional<supervision::RunSetup> setup;
};

/// The start-up hook: opens the loading window, reads back its address, decides the agents
/// script path and starts the supervisor's first run. An error is fatal to the start; a thread
/// that cannot be started ends the process with "failed to spawn thread". Event-loop thread.
os::Status start_up(const toolkit::AppHandle& app, Runs& runs);

/// Assembles the application and runs it; never returns. Main thread, once. The command line
/// goes to the single-instance guard (a second copy hands it over); the shell reads nothing
/// from it.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace qv::shell

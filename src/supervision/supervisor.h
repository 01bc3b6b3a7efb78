// The supervisor's runs and the stop at exit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "supervision/find_node.h"
#include "supervision/login_environment.h"
#include "supervision/run_report.h"
#include "supervision/supervision_state.h"
#include "toolkit/application.h"

namespace qv::supervision {

/// Where the runtime is looked for, given the PATH to search (the login environment's
/// node_search_path(): nothing when there is none); find_node_on_path in the product.
using NodeFinder =
    std::function<std::optional<NodeRuntime>(std::optional<std::string_view> search_path)>;

/// What every run of the supervisor is handed (each run gets a copy).
struct RunSetup {
  /// Where the agents script is; asked again at the start of each run.
  std::function<std::filesystem::path()> agents_script;
  NodeFinder find = find_node_on_path;
  /// Whom to ask for the login environment (plan_login_environment(), made on the main thread
  /// before the toolkit starts). The process's first run asks, before its Node.js search, and
  /// logs the outcome in one line; the answer stays in the state for every later run. Each run
  /// hands `find` the answer's node_search_path() and starts the agents server with its
  /// agents_server_overlay(). The default asks nobody.
  LoginPlan login_plan;
  /// Told what the run does (run_report.h). Every run of one setup tells the same listener.
  RunListener listener;
};

enum class RunStart {
  Started,
  Busy,      ///< a run is going: it goes on alone
  Stopping,  ///< the application is ending: nothing starts any more
  NoThread,  ///< the system would not start a thread; nothing runs
};

/// Starts a run of the supervisor on a thread of its own, unless one is going or
/// stop_agents_server has been called. The thread's body, run_supervisor, owns its copy of
/// `setup` from there on: it finds Node.js, checks the agents script, starts the agents server
/// (again after each hand-over, at most four starts) and reports to `setup.listener`. When an
/// attempt ends before its link, the Node.js it ran is asked for its version
/// (node_version.h); one older than 20 is replaced, once, by the first later runtime of the
/// search list that says it is 20 or newer (the run starts again with it, with four starts of
/// its own, and the server's log says so), or named on the card "Node.js is too old". Each
/// attempt has two reader threads: standard output (link search, then drain) and standard
/// error; the supervisor thread sleeps on the exit meanwhile (woken by the stop at exit, and
/// twice a second only while the progress line may be due) and gives the readers 2 s after
/// it to finish. It never holds two locks of `state`, nor one across a sleep or a blocking
/// wait.
///
/// What the listener is told, each report in a task of its own posted to `app`'s loop:
/// - LinkAnnounced once per link an attempt's standard output gives (never into a later
///   attempt, nor once the attempt's outcome is being decided);
/// - LinkEnded once per announced link, as soon as the supervisor sees that server end (it
///   exited, or handed over): always after its LinkAnnounced and before the next attempt's;
///   never for a server still running when the application ends;
/// - ProgressLine from 10 s after an attempt's start until it announces its link or ends, at
///   most every half second and only when the text has changed; an empty text once after the
///   last shown, when the attempt announces its link or ends;
/// - RunFinished last, once, after `state.run_going` has been cleared (so that a card on
///   screen always belongs to a run that is over): with the Notice that ends the run, or
///   without one when the application is ending or the server settled in the background.
/// The run records the runtime it uses in `state`. Event-loop thread (so that it cannot cross
/// stop_agents_server, which runs there too).
RunStart start_run(toolkit::AppHandle app, const RunSetup& setup, SharedSupervisionState state);

/// On the event-loop thread, at the final exit event (also a fatal exit's): marks the state as
/// stopping and closes the child slot (a spawn under way finishes first, and its child is the
/// one ended; no later attempt starts one), wakes the supervisor, then ends the agents server
/// if one runs: SIGTERM to its group, SIGKILL 5 s later if it is still
/// there, then an unbounded wait. What remains of everything it started (in this session,
/// whatever its group) is ended by the process layer's watchdog once this process has gone. On
/// Windows both terminations end the server's job with exit code 1, and the job's last handle goes
/// with this process. Never fails.
void stop_agents_server(SupervisionState& state);

}  // namespace qv::supervision

// The supervisor thread's body and the stop at exit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "notices/notice.h"
#include "supervision/find_node.h"
#include "supervision/supervision_state.h"
#include "toolkit/application.h"
#include "url/url.h"

namespace qv::supervision {

/// The main-window task: opens "main" at the link and removes "loading". Run by the
/// supervisor only inside a task it posts, so on the event-loop thread.
using MainWindowTask = std::function<void(const toolkit::AppHandle& app, const url::Url& link)>;

/// Told of each link on the event-loop thread, in the task that hands it to the window, before
/// the window loads it (the shell lets pages of the link's origin use the open request).
using LinkObserver = std::function<void(const toolkit::AppHandle& app, const url::Url& link)>;

/// Told on the event-loop thread, in a task posted as soon as the supervisor sees that the
/// agents server whose link was announced has ended (it exited, or handed over), of that link:
/// nothing answers at its address now, or something else may (the shell takes back what it let
/// that origin's pages do). Always after that link's LinkObserver call and before the next
/// attempt's; once per announced link.
using LinkEndObserver = std::function<void(const toolkit::AppHandle& app, const url::Url& link)>;

/// Where the runtime is looked for; find_node in the product.
using NodeFinder = std::function<std::optional<NodeRuntime>()>;

/// The body of the supervisor thread, which owns its inputs from here on: finds Node.js,
/// checks the agents script, starts the agents server (again after each hand-over, at most
/// four starts), hands its link to the window and reports every failure the user must see as
/// a Notice. When an attempt ends before its link, the Node.js it ran is asked for its version
/// (node_version.h); one older than 20 is replaced, once, by the first later runtime of the
/// search list that says it is 20 or newer (the run starts again with it, with four starts of
/// its own, and the server's log says so), or named on the card "Node.js is too old". Each attempt has two reader threads: standard output (link search, then drain)
/// and standard error; this thread polls for the exit meanwhile and gives the readers 2 s
/// after it to finish. Touches windows only through tasks posted to the event loop; never
/// holds two locks of `state`, nor one across a sleep or a blocking wait. Returns when it has
/// nothing left to do. A link is opened in "main" by `open_main_window`, or loaded into "main"
/// where it exists already.
void run_supervisor(toolkit::AppHandle app, url::Url loading_page,
                    std::filesystem::path agents_script, SharedSupervisionState state,
                    MainWindowTask open_main_window, NodeFinder find = find_node,
                    LinkObserver link_announced = {}, LinkEndObserver link_ended = {});

/// What every run of the supervisor is handed (each run gets a copy).
struct RunSetup {
  url::Url loading_page;
  /// Where the agents script is; asked again at the start of each run.
  std::function<std::filesystem::path()> agents_script;
  MainWindowTask open_main_window;
  NodeFinder find = find_node;
  LinkObserver link_announced;
  LinkEndObserver link_ended;
  /// Where each window's card is recorded for its actions; may be empty.
  notices::SharedNoticeBoard board;
};

enum class RunStart {
  Started,
  Busy,      ///< a run is going: it goes on alone
  Stopping,  ///< the application is ending: nothing starts any more
  NoThread,  ///< the system would not start a thread; nothing runs
};

/// Starts a run of the supervisor (run_supervisor from the beginning: Node.js looked for, the
/// agents script located and checked, a fresh budget of starts) on a thread of its own, unless
/// one is going or stop_agents_server has been called. The run records the runtime it uses in
/// `state` and clears `state.run_going` before it posts its last Notice. Event-loop thread (so
/// that it cannot cross stop_agents_server, which runs there too).
RunStart start_run(toolkit::AppHandle app, const RunSetup& setup, SharedSupervisionState state);

/// On the event-loop thread, at the final exit event: marks the state as stopping, then ends
/// the agents server if one runs: SIGTERM to its group, SIGKILL 5 s later if it is still
/// there, then an unbounded wait. What remains of everything it started (in this session,
/// whatever its group) is ended by the process layer's watchdog once this process has gone. On Windows both terminations end the
/// server's job with exit code 1, and the job's last handle goes with this process. Never
/// fails.
void stop_agents_server(SupervisionState& state);

}  // namespace qv::supervision

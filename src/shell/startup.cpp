#include "shell/startup.h"

#include <string_view>
#include <system_error>
#include <thread>

#include "config/configuration.h"
#include "config/identity.h"
#include "links/open_external.h"
#include "links/url_opener.h"
#include "os/program_dir.h"
#include "os/system_name.h"
#include "shell/agents_script.h"
#include "shell/app_windows.h"
#include "shell/card_actions.h"
#include "single_instance/single_instance_guard.h"
#include "supervision/server_log.h"
#include "supervision/supervisor.h"
#include "toolkit/builder.h"
#include "toolkit/command_origin.h"
#include "window_state/window_state_store.h"

namespace qv::shell {

namespace {

// Each run looks for the agents script again; the first answer stands in when a later look
// fails. The first look is made once, before the application is built: it starts nothing,
// and its failure is the start's (start_up).
std::function<std::filesystem::path()> agents_script(
    const os::Result<std::filesystem::path>& first) {
  return [first = first ? *first : std::filesystem::path()] {
    auto again = locate_agents_script(os::program_dir());
    return again ? *std::move(again) : first;
  };
}

}  // namespace

std::optional<supervision::RunStart> start_first_run(const toolkit::AppHandle& app,
                                                     const Runs& runs) {
  // Without its script the start fails (start_up): nothing to run.
  if (!runs.located) return std::nullopt;
  // The server's output is kept from its first line on. Opened here, once a second copy has
  // handed over and ended: only the copy that runs the server writes the log. A folder that
  // cannot be used means no log, and nothing else changes.
  if (auto folder = supervision::server_log_folder(config::kIdentifier))
    runs.state->log = supervision::ServerLog::open(*folder);
  return supervision::start_run(app, runs.setup, runs.state);
}

os::Status start_up(const toolkit::AppHandle& app, AppWindows& windows, const Runs& runs,
                    std::optional<supervision::RunStart> first_run) {
  // A failure here is fatal, and the fatal exit's Exit event stops the server started early.
  if (auto made = windows.open_loading_window(app); !made) return made;
  if (!runs.located) return runs.located;
  if (first_run == supervision::RunStart::NoThread) app->exit_fatally("failed to spawn thread");
  return os::ok_status();
}

void run_shell(int argc, char** argv) {
  // All on the event-loop thread but the state, which the runs' threads share.
  const auto state = std::make_shared<supervision::SupervisionState>();
  const std::shared_ptr<AppWindows> windows = AppWindows::make(state);
  const auto first_script = locate_agents_script(os::program_dir());
  const auto runs = std::make_shared<const Runs>(Runs{
      .state = state,
      .setup =
          {
              .agents_script = agents_script(first_script),
              .find = supervision::find_node_on_path,
              .login_plan = supervision::plan_login_environment(),  // before the toolkit starts
              .listener = windows->listener(),
          },
      .located = first_script ? os::ok_status() : os::Status(first_script.error()),
  });

  toolkit::Builder builder;
  // The guard first: a second copy must end before any other service starts anything.
  builder.service(std::make_unique<single_instance::SingleInstanceGuard>(
      std::vector<std::string>(argv, argv + argc),
      [windows](const toolkit::AppHandle& app, const single_instance::SecondLaunch& launch) {
        windows->bring_forward(*app, launch.activation_token);
      }));
  builder.service(links::make_url_opener(std::string(config::kOpenCommand)));
  builder.service(std::make_unique<window_state::WindowStateStore>());
  builder.service(make_card_actions({
      .windows = windows,
      .start_run =
          [runs](const toolkit::AppHandle& app) {
            return supervision::start_run(app, runs->setup, runs->state) ==
                   supervision::RunStart::Started;
          },
      .runtime =
          [state] {
            std::lock_guard<std::mutex> lock(state->runtime_lock);
            return state->runtime;
          },
      .login = [state] { return supervision::login_details_line(*state); },
      .system_name = os::system_name,
      .log_file = [state] { return supervision::kept_log_file(*state); },
      .open_file = links::open_file,
  }));
  // The first run starts as soon as this copy knows it is the first and its display is open:
  // Node.js and the agents server start up beside the web engine and the loading window. The
  // handle is kept, so that a failed build cannot leave the application's last reference to a
  // run's thread.
  struct FirstRun {
    toolkit::AppHandle app;
    std::optional<supervision::RunStart> started;
  };
  const auto first_run = std::make_shared<FirstRun>();
  builder.early_start([runs, first_run](const toolkit::AppHandle& app) {
    first_run->app = app;
    first_run->started = start_first_run(app, *runs);
  });
  builder.setup([windows, runs, first_run](const toolkit::AppHandle& app) {
    return start_up(app, *windows, *runs, first_run->started);
  });

  config::Configuration configuration = config::build_configuration();
  auto built = builder.build(std::move(configuration.app));
  if (!built) {
    // The engine could not be set up after the run had started: its server goes too.
    supervision::stop_agents_server(*state);
    toolkit::fatal_exit(std::string("failed to build ") + std::string(config::kProductName) + ": " +
                        built.error().message);
  }

  (*built)->run([state](const toolkit::AppHandle&, toolkit::RunEvent& event) {
    if (event.kind != toolkit::RunEventKind::Exit) return;
    supervision::stop_agents_server(*state);
    if (state->log) state->log->flush();
  });
  std::abort();  // run() ends the process itself
}

}  // namespace qv::shell

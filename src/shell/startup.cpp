#include "shell/startup.h"

#include <string_view>
#include <system_error>
#include <thread>

#include "config/configuration.h"
#include "config/identity.h"
#include "links/open_external.h"
#include "links/url_opener.h"
#include "notices/window_labels.h"
#include "os/program_dir.h"
#include "os/system_name.h"
#include "shell/agents_script.h"
#include "shell/app_windows.h"
#include "shell/card_actions.h"
#include "shell/second_instance.h"
#include "single_instance/single_instance_guard.h"
#include "supervision/server_log.h"
#include "supervision/supervisor.h"
#include "toolkit/builder.h"
#include "toolkit/command_origin.h"
#include "window_state/window_state_store.h"

namespace qv::shell {

namespace {

Cards cards_of(const Runs& runs) {
  return {runs.board, [] { return supervision::server_log_file().has_value(); }};
}

}  // namespace

os::Status start_up(const toolkit::AppHandle& app, Runs& runs) {
  if (auto made = app->create_window(loading_window_settings(app, cards_of(runs))); !made)
    return made;

  auto address = app->current_url(notices::kLoadingLabel);
  if (!address) return std::move(address).error();
  auto loading_page = url::Url::parse(*address);
  if (!loading_page)
    return os::Error{"the loading page's address does not parse: " + *address};

  auto script = locate_agents_script(os::program_dir());
  if (!script) return std::move(script).error();

  // The server's output is kept from its first line on. Opened here, once a second copy has
  // handed over and ended: only the copy that runs the server writes the log. A folder that
  // cannot be used means no log, and nothing else changes.
  if (auto folder = supervision::server_log_folder(config::kIdentifier))
    runs.state->log = supervision::ServerLog::open(*folder);

  runs.setup = supervision::RunSetup{
      .loading_page = std::move(*loading_page),
      // Each run looks again; the first answer stands in when a later look fails.
      .agents_script =
          [first = std::move(*script)] {
            auto again = locate_agents_script(os::program_dir());
            return again ? *std::move(again) : first;
          },
      .open_main_window = main_window_task(cards_of(runs)),
      .find = supervision::find_node,
      // Pages of the agents server's current origin may ask for outside links to be opened,
      // and show desktop notifications, until that server ends.
      .link_announced = grant_link_origin,
      .link_ended = withdraw_link_origin,
      .board = runs.board,
  };
  if (supervision::start_run(app, *runs.setup, runs.state) == supervision::RunStart::NoThread)
    app->exit_fatally("failed to spawn thread");
  return os::ok_status();
}

void run_shell(int argc, char** argv) {
  // Made here, filled by the start-up hook, read by the cards' actions: all on the event-loop
  // thread. The state is shared with the runs' threads too.
  auto runs = std::make_shared<Runs>(Runs{
      .state = std::make_shared<supervision::SupervisionState>(),
      .board = std::make_shared<notices::NoticeBoard>(),
  });
  const supervision::SharedSupervisionState state = runs->state;

  toolkit::Builder builder;
  // The guard first: a second copy must end before any other service starts anything.
  builder.service(std::make_unique<single_instance::SingleInstanceGuard>(
      std::vector<std::string>(argv, argv + argc),
      [](const toolkit::AppHandle& app, const single_instance::SecondLaunch& launch) {
        bring_forward(*app, launch.activation_token);
      }));
  builder.service(links::make_url_opener(std::string(config::kOpenCommand)));
  builder.service(std::make_unique<window_state::WindowStateStore>());
  builder.service(make_card_actions({
      .board = runs->board,
      .loading_page = *url::Url::parse(loading_page_address()),
      .start_run =
          [runs](const toolkit::AppHandle& app) {
            return runs->setup && supervision::start_run(app, *runs->setup, runs->state) ==
                                      supervision::RunStart::Started;
          },
      .runtime =
          [state] {
            std::lock_guard<std::mutex> lock(state->runtime_lock);
            return state->runtime;
          },
      .system_name = os::system_name,
      .log_file = supervision::server_log_file,
      .open_file = links::open_file,
  }));
  builder.setup([runs](const toolkit::AppHandle& app) { return start_up(app, *runs); });

  config::Configuration configuration = config::build_configuration();
  auto built = builder.build(std::move(configuration.app));
  if (!built)
    toolkit::fatal_exit(std::string("failed to build ") + std::string(config::kProductName) +
                        ": " + built.error().message);

  (*built)->run([state](const toolkit::AppHandle&, toolkit::RunEvent& event) {
    if (event.kind != toolkit::RunEventKind::Exit) return;
    supervision::stop_agents_server(*state);
    if (state->log) state->log->flush();
  });
  std::abort();  // run() ends the process itself
}

}  // namespace qv::shell

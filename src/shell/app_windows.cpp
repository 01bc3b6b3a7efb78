#include "shell/app_windows.h"

#include "config/identity.h"
#include "links/url_opener.h"
#include "links/window_links.h"
#include "notices/notice.h"
#include "notices/window_labels.h"
#include "toolkit/command_origin.h"

namespace qv::shell {

namespace {

// The loading page's own background, so that no white frame shows before it paints.
constexpr toolkit::Rgb kPageLight{0xf7f7f5};
constexpr toolkit::Rgb kPageDark{0x0f1216};

// The toolkit gave up reloading the window's page: say so in that window, on the loading
// page, which is served by the shell itself and needs no agents server.
toolkit::WebProcessFailedHandler crash_notice(std::weak_ptr<toolkit::Application> weak,
                                              std::string_view label, Cards cards) {
  return [weak = std::move(weak), label = std::string(label), cards = std::move(cards)] {
    const toolkit::AppHandle app = weak.lock();
    const auto base = url::Url::parse(loading_page_address());
    if (!app || !base) return;
    const notices::Notice notice{
        .title = "Loomery stopped responding",
        .body = "The window stopped responding twice in a short time. Quit and open the app "
                "again to restart it.",
        .log_file = cards.log_exists && cards.log_exists()};
    if (!cards.board) {
      notices::show_notice_in(*app, label, *base, notice);
      return;
    }
    // Try again loads what the page showed, or the loading page when that cannot be read.
    std::optional<url::Url> last;
    if (auto address = app->current_url(label)) last = url::Url::parse(*address);
    notices::show_page_notice_in(*app, label, *base, notice, *cards.board,
                                 last ? *std::move(last) : *base);
  };
}

}  // namespace

std::string loading_page_address() {
  return std::string(config::kAssetScheme) + "://" + std::string(config::kAssetHost) +
         "/index.html";
}

toolkit::WindowSettings loading_window_settings(std::weak_ptr<toolkit::Application> app,
                                                Cards cards) {
  return toolkit::WindowSettings{
      .label = std::string(notices::kLoadingLabel),
      .url = loading_page_address(),
      .title = std::string(config::kProductName),
      .inner_size = {520, 420},
      .resizable = false,
      .centered = true,
      .background = kPageLight,
      .background_dark = kPageDark,
      // The page's design, drawn by the shell from the window's first frame until the page
      // has painted: the window is never empty while the engine starts.
      .native_first_frame = true,
      .new_window_handler = links::new_window_handler(),
      .web_process_failed = crash_notice(std::move(app), notices::kLoadingLabel, std::move(cards)),
      // The main window follows; its page then needs no web process started first.
      .prepare_next_view = true,
  };
}

toolkit::WindowSettings main_window_settings(const url::Url& link,
                                             std::weak_ptr<toolkit::Application> app,
                                             Cards cards) {
  return toolkit::WindowSettings{
      .label = std::string(notices::kMainLabel),
      .url = link.href(),
      .title = std::string(config::kProductName),
      .inner_size = {1280, 860},
      .min_inner_size = toolkit::LogicalSize{720, 540},
      .resizable = true,
      .centered = false,
      .background = kPageLight,
      .background_dark = kPageDark,
      .navigation_filter = links::main_window_filter(std::string(config::kAssetScheme)),
      .new_window_handler = links::new_window_handler(),
      .web_process_failed = crash_notice(std::move(app), notices::kMainLabel, std::move(cards)),
  };
}

std::function<void(const toolkit::AppHandle& app, const url::Url& link)> main_window_task(
    Cards cards) {
  return [cards = std::move(cards)](const toolkit::AppHandle& app, const url::Url& link) {
    if (!app->create_window(main_window_settings(link, app, cards))) return;
    if (app->has_window(notices::kLoadingLabel)) (void)app->destroy(notices::kLoadingLabel);
  };
}

void open_main_window(const toolkit::AppHandle& app, const url::Url& link) {
  main_window_task({})(app, link);
}

void grant_link_origin(const toolkit::AppHandle& app, const url::Url& link) {
  const std::string origin = toolkit::command_origin(link);
  // A server of ours answers there now, even where an earlier one ended at the same address.
  (void)app->reopen_origin(origin);
  (void)links::set_current_link(*app, config::kOpenCommand, link);
  (void)app->allow_notifications({origin});
}

void withdraw_link_origin(const toolkit::AppHandle& app, const url::Url& link) {
  (void)links::clear_current_link(*app, config::kOpenCommand);
  (void)app->allow_notifications({});
  // Whoever listens there next is not ours: no window shows its pages, back and forward and
  // reloads included.
  (void)app->end_origin(toolkit::command_origin(link));
}

}  // namespace qv::shell

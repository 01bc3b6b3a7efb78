#include "shell/app_windows.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "config/identity.h"
#include "links/url_opener.h"
#include "links/window_links.h"
#include "notices/cards.h"
#include "shell/window_labels.h"
#include "text/script_string.h"
#include "toolkit/command_origin.h"

namespace qv::shell {

namespace {

// The loading page's own background, so that no white frame shows before it paints.
constexpr toolkit::Rgb kPageLight{0xf7f7f5};
constexpr toolkit::Rgb kPageDark{0x0f1216};

std::string loading_page_address() {
  return std::string(config::kAssetScheme) + "://" + std::string(config::kAssetHost) +
         "/index.html";
}

// The address without its fragment: the document the window shows.
std::string_view document_of(std::string_view address) {
  return address.substr(0, address.find('#'));
}

void grant_link_origin(toolkit::Application& app, const url::Url& link) {
  const std::string origin = toolkit::command_origin(link);
  // A server of ours answers there now, even where an earlier one ended at the same address.
  (void)app.reopen_origin(origin);
  (void)links::set_current_link(app, config::kOpenCommand, link);
  (void)app.allow_notifications({origin});
}

void withdraw_link_origin(toolkit::Application& app, const url::Url& link) {
  (void)links::clear_current_link(app, config::kOpenCommand);
  (void)app.allow_notifications({});
  // Whoever listens there next is not ours: no window shows its pages, back and forward and
  // reloads included.
  (void)app.end_origin(toolkit::command_origin(link));
}

}  // namespace

toolkit::WindowSettings loading_window_settings() {
  return toolkit::WindowSettings{
      .label = std::string(kLoadingLabel),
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
      // The main window follows; its page then needs no web process started first.
      .prepare_next_view = true,
  };
}

toolkit::WindowSettings main_window_settings(const url::Url& link) {
  return toolkit::WindowSettings{
      .label = std::string(kMainLabel),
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
  };
}

std::string progress_script(std::string_view text) {
  return "if (typeof window.loomeryProgress === \"function\") window.loomeryProgress(" +
         text::script_string(text) + ");";
}

std::shared_ptr<AppWindows> AppWindows::make(supervision::SharedSupervisionState state) {
  return std::shared_ptr<AppWindows>(new AppWindows(std::move(state)));
}

AppWindows::AppWindows(supervision::SharedSupervisionState state)
    : state_(std::move(state)), loading_page_(*url::Url::parse(loading_page_address())) {}

os::Status AppWindows::open_loading_window(const toolkit::AppHandle& app) {
  // The server gave its link before the toolkit had a window: "main" opens at once, and the
  // loading window, which would be destroyed before (or just after) its first frame, is not
  // made at all. What came before the link only concerned the loading window (a progress line
  // is taken away with the link anyway).
  const auto link = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& report) {
    return std::holds_alternative<supervision::LinkAnnounced>(report);
  });
  if (link != waiting_.end()) {
    const url::Url first_link = std::get<supervision::LinkAnnounced>(*link).link;
    loading_opened_ = true;
    open_link(app, first_link);
    if (app->has_window(kMainLabel)) {
      waiting_.erase(waiting_.begin(), std::next(link));
      show_waiting(app);
      return os::ok_status();
    }
    // "main" could not be made: the loading window, and every report in it, as usual.
    loading_opened_ = false;
  }
  toolkit::WindowSettings settings = loading_window_settings();
  settings.web_process_failed = crash_card(app, kLoadingLabel);
  if (auto made = app->create_window(std::move(settings)); !made) return made;
  loading_opened_ = true;
  show_waiting(app);
  return os::ok_status();
}

void AppWindows::show_waiting(const toolkit::AppHandle& app) {
  // Shown in the order they came; a report may open "main" before the next is shown.
  while (!waiting_.empty()) {
    const supervision::RunReport report = std::move(waiting_.front());
    waiting_.pop_front();
    take(app, report);
  }
}

supervision::RunListener AppWindows::listener() {
  return [weak = weak_from_this()](const toolkit::AppHandle& app,
                                   const supervision::RunReport& report) {
    if (const std::shared_ptr<AppWindows> self = weak.lock()) self->take(app, report);
  };
}

void AppWindows::take(const toolkit::AppHandle& app, const supervision::RunReport& report) {
  if (!loading_opened_) {
    waiting_.push_back(report);
    return;
  }
  std::visit(
      [&](const auto& told) {
        using Told = std::decay_t<decltype(told)>;
        if constexpr (std::is_same_v<Told, supervision::LinkAnnounced>) {
          open_link(app, told.link);
        } else if constexpr (std::is_same_v<Told, supervision::LinkEnded>) {
          withdraw_link_origin(*app, told.link);
        } else if constexpr (std::is_same_v<Told, supervision::ProgressLine>) {
          show_progress(*app, told.text);
        } else if constexpr (std::is_same_v<Told, supervision::RunFinished>) {
          if (told.notice) show_notice(*app, *told.notice);
        }
      },
      report);
}

void AppWindows::open_link(const toolkit::AppHandle& app, const url::Url& link) {
  // Granted before the window loads the link: its first page may already ask.
  grant_link_origin(*app, link);
  // After a hand-over, or a run started again from a card in "main": the link loads there.
  if (app->has_window(kMainLabel)) {
    (void)app->navigate(kMainLabel, link);
    return;
  }
  toolkit::WindowSettings settings = main_window_settings(link);
  settings.web_process_failed = crash_card(app, kMainLabel);
  if (!app->create_window(std::move(settings))) return;
  if (app->has_window(kLoadingLabel)) (void)app->destroy(kLoadingLabel);
}

void AppWindows::show_progress(toolkit::Application& app, const std::string& text) {
  if (!app.has_window(kLoadingLabel)) return;
  auto address = app.current_url(kLoadingLabel);
  if (!address || document_of(*address) != document_of(loading_page_.href())) return;
  (void)app.run_page_script(kLoadingLabel, progress_script(text));
}

void AppWindows::show_notice(toolkit::Application& app, notices::Notice notice) {
  for (std::string_view label : {kMainLabel, kLoadingLabel}) {
    if (!app.has_window(label)) continue;
    show_card(app, label, {notices::bounded_notice(std::move(notice)), std::nullopt, nullptr});
    return;
  }
}

void AppWindows::show_card(toolkit::Application& app, std::string_view label,
                           notices::ShownNotice shown) {
  const url::Url address = notices::notice_address(loading_page_, shown.notice);
  board_.record(label, std::move(shown));
  (void)app.navigate(label, address);
  (void)app.show(label);
}

void AppWindows::show_loading_page(toolkit::Application& app, std::string_view label) {
  board_.forget(label);
  (void)app.navigate(label, loading_page_);
  (void)app.show(label);
}

void AppWindows::bring_forward(toolkit::Application& app, std::string_view activation_token) {
  for (std::string_view label : {kMainLabel, kLoadingLabel}) {
    if (!app.has_window(label)) continue;
    (void)app.unminimize(label);
    (void)app.show(label);
    (void)app.present(label, activation_token);
    return;
  }
}

toolkit::WebProcessFailedHandler AppWindows::crash_card(std::weak_ptr<toolkit::Application> app,
                                                        std::string_view label) {
  // The toolkit gave up reloading the window's page: say so in that window, on the loading
  // page, which is served by the shell itself and needs no agents server.
  return [weak_app = std::move(app), weak = weak_from_this(), label = std::string(label)] {
    const toolkit::AppHandle app = weak_app.lock();
    const std::shared_ptr<AppWindows> self = weak.lock();
    if (!app || !self) return;
    notices::Notice notice = notices::page_stopped_responding_card();
    notice.log_file = self->log_kept();
    // Try again loads what the page showed, or the loading page when that cannot be read.
    std::optional<url::Url> last;
    if (auto address = app->current_url(label)) last = url::Url::parse(*address);
    // The card the window showed before (if any) is its card again once that page is back.
    std::shared_ptr<const notices::ShownNotice> covered;
    if (const notices::ShownNotice* before = self->board_.last(label))
      covered = std::make_shared<const notices::ShownNotice>(*before);
    self->show_card(*app, label,
                    {notices::bounded_notice(std::move(notice)),
                     last ? *std::move(last) : self->loading_page_, std::move(covered)});
  };
}

bool AppWindows::log_kept() const { return supervision::kept_log_file(*state_).has_value(); }

}  // namespace qv::shell

#include "toolkit/app_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/utf8.h"
#include "toolkit/command_origin.h"
#include "toolkit/crash_reload.h"
#include "toolkit/next_view.h"
#include "toolkit/page_background.h"
#include "toolkit/user_activation.h"
#include "toolkit/zoom.h"

namespace qv::toolkit {
namespace {

// Larger than any screen; the windowing systems' sizes are 16-bit underneath.
constexpr std::uint32_t kMaxSide = 32767;

}  // namespace

/// One window: the core's state of it and its native window. Lives on until the table reaps
/// it, so that a callback of the window that destroyed it returns into living state.
class AppCore::Window final : public WindowHost {
 public:
  Window(AppCore* core, const WindowSettings& settings)
      : core_(core),
        label_(settings.label),
        navigation_filter_(settings.navigation_filter),
        new_window_handler_(settings.new_window_handler),
        web_process_failed_(settings.web_process_failed),
        next_view_(settings.prepare_next_view) {}

  NativeWindow& native() const { return *native_; }
  void attach(std::unique_ptr<NativeWindow> native) { native_ = std::move(native); }
  /// Taken off the table: no callback or report of it runs any more.
  void forget() {
    live_ = false;
    native_->detach();
  }

  const std::string& label() const override { return label_; }
  void report(WindowEventKind kind) override { tell(WindowEvent{.label = label_, .kind = kind}); }
  void report_moved(PhysicalPosition position) override {
    tell(WindowEvent{.label = label_, .kind = WindowEventKind::Moved, .position = position});
  }
  void report_resized(PhysicalSize size) override {
    tell(WindowEvent{.label = label_, .kind = WindowEventKind::Resized, .size = size});
  }
  void report_zoom(double zoom) override {
    tell(WindowEvent{.label = label_, .kind = WindowEventKind::ZoomChanged, .zoom = zoom});
  }
  void native_destroyed() override {
    if (live_) core_->window_gone(this);
  }
  void web_process_gone() override {
    if (!live_) return;
    switch (crash_.web_process_gone(CrashReload::Clock::now())) {
      case CrashReload::Action::Reload:
        native_->reload_after_crash();
        break;
      case CrashReload::Action::Report:
        if (web_process_failed_) web_process_failed_();
        break;
      case CrashReload::Action::Nothing:
        break;
    }
  }
  void page_loaded() override {
    if (live_ && next_view_.page_loaded(core_->backend_->has_prepared_view()))
      core_->backend_->prepare_view();
  }
  bool navigation_allowed(const Navigation& navigation) override {
    // Whatever answers at an ended origin's address now is someone else: no way there.
    if (!live_ || core_->ended_origins_.holds(navigation.url)) return false;
    return !navigation_filter_ || navigation_filter_(navigation);
  }
  void user_activated() override { activation_.begin(); }
  void new_window_requested(const url::Url& url, bool by_user) override {
    if (!live_ || !new_window_handler_) return;
    const auto verdict = activation_.request(by_user);
    if (verdict != UserActivation::Verdict::Allowed) {
      core_->backend_->debug_log("window \"" + label_ + "\": dropped the new window for " +
                                 url.href() + ": " + std::string(describe(verdict)));
      return;
    }
    new_window_handler_(url);
  }
  /// The rule of new_window_requested, for a command that hands an address over.
  bool spend_activation(const CommandCall& call) {
    const auto verdict = activation_.request(call.by_user);
    if (verdict == UserActivation::Verdict::Allowed) return true;
    core_->backend_->debug_log("window \"" + label_ + "\": dropped " + std::string(call.command) +
                               " " + std::string(call.args_json) + " from " +
                               command_origin(call.page) + ": " + std::string(describe(verdict)));
    return false;
  }
  std::optional<std::string> command_refusal(const CommandCall& call) const override {
    // Whatever grant an ended origin's pages had, they call nothing any more.
    if (os::Status ended = core_->check_not_ended(call.page); !ended) return ended.error().message;
    return core_->commands_.refusal(core_->config_.permissions, call);
  }
  void run_command(const CommandCall& call, CommandResponder responder) override {
    CommandCall from_here = call;
    from_here.window = label_;
    core_->commands_.run(core_->shared_from_this(), from_here, std::move(responder));
  }
  /// The application loads a page afresh: whatever failed before is forgotten.
  void forget_failures() { crash_ = CrashReload{}; }
  bool may_notify(const char* page_uri) const override {
    // The page now in the view. The engine names no origin on a request or a notification; a
    // page that is being left might still ask, but its answer is checked again when it shows.
    if (page_uri == nullptr) return false;
    const auto page = url::Url::parse(page_uri);
    if (!page || core_->ended_origins_.holds(*page)) return false;
    const auto& allowed = core_->notification_origins_;
    return std::find(allowed.begin(), allowed.end(), command_origin(*page)) != allowed.end();
  }
  PermissionAnswer permission_answer(std::string_view name, const char* origin_uri) const override {
    // What a request would get: notifications for the allowed origins, nothing for an ended
    // one. The rest keeps the engine's answer (the requests themselves are refused anyway).
    if (name == "notifications")
      return may_notify(origin_uri) ? PermissionAnswer::Granted : PermissionAnswer::Denied;
    if (core_->ended_origins_.holds(origin_uri)) return PermissionAnswer::Denied;
    return PermissionAnswer::EnginesOwn;
  }
  void quit_by_user() override { core_->ask_to_exit(); }

 private:
  void tell(const WindowEvent& event) {
    if (live_) core_->emit_window_event(event);
  }

  AppCore* core_;
  const std::string label_;
  NavigationFilter navigation_filter_;
  NewWindowHandler new_window_handler_;
  WebProcessFailedHandler web_process_failed_;
  CrashReload crash_;
  NextView next_view_;
  /// Shared by the page's new windows and its commands that hand addresses over.
  UserActivation activation_;
  bool live_ = true;
  std::unique_ptr<NativeWindow> native_;
};

AppCore::AppCore(AppConfig config, std::vector<std::unique_ptr<Service>> services, SetupHook setup,
                 std::unique_ptr<Backend> backend, EarlyStartHook early_start)
    : config_(std::move(config)),
      services_(std::move(services)),
      setup_(std::move(setup)),
      backend_(std::move(backend)),
      early_start_(std::move(early_start)),
      tasks_([this] {
        backend_->call_later(LoopSlot::Background, [this] { return tasks_.run_batch(); });
      }) {}

AppCore::~AppCore() = default;

// --- The run lifecycle ------------------------------------------------------------------------

os::Status AppCore::init() {
  loop_thread_ = std::this_thread::get_id();
  backend_->prepare(config_);
  // The services first: they need neither the display nor the engine, and a second copy that
  // hands over to the first one ends here, before it has paid for either.
  if (os::Status status = services_.init(
          *this, [this] { return commands_.fault(); }, shared_from_this());
      !status)
    return status;
  // The display before the early start: a copy that cannot show a window starts nothing. The
  // engine's start-up, the longest part, comes after it, so that the hook's work runs beside.
  if (os::Status status = backend_->open_display(); !status) {
    run_service_exits();
    return status;
  }
  if (early_start_) early_start_(shared_from_this());
  if (os::Status status = backend_->open(*this); !status) {
    run_service_exits();
    return status;
  }
  return os::ok_status();
}

void AppCore::run(RunEventHandler handler) {
  run_to_exit(std::move(handler));
  backend_->release_engine();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads that the application left running (blocked readers, a sleeping supervisor) must
  // not see static objects destroyed under them: end without running destructors.
  std::_Exit(0);
}

void AppCore::run_to_exit(RunEventHandler handler) {
  handler_ = std::move(handler);
  running_ = true;
  backend_->call_later(LoopSlot::First, [this] {
    start();
    return false;
  });
  // A logout or `kill` ends the application the way closing its last window does, so that
  // services save their state and the application stops what it started.
  backend_->listen_for_quit([this] { request_quit(); });
  backend_->run_loop();
  request_quit();
  // What the backend queued for the display (the closed window's destruction) would wait for
  // the process to end, seconds later when the agents server takes its time.
  backend_->flush();
  run_service_exits();
  RunEvent event{RunEventKind::Exit};
  if (handler_) handler_(shared_from_this(), event);
}

void AppCore::start() {
  const AppHandle app = shared_from_this();
  services_.ready(app);
  if (setup_) {
    os::Status status = setup_(app);
    if (!status) exit_fatally(config_.product_name + " failed to start: " + status.error().message);
  }
  RunEvent event{RunEventKind::Ready};
  if (handler_) handler_(app, event);
  // A start-up hook that made no window would leave nothing to close.
  if (windows_.empty()) ask_to_exit();
}

void AppCore::request_quit() {
  if (std::exchange(quitting_, true)) return;
  // From here on nothing new may start: posts are refused, and what was queued is dropped.
  tasks_.close();
  // The exit handlers may block (stopping a server that takes its time). A second request
  // must then end the process at once.
  backend_->stop_listening_for_quit();
  backend_->quit_loop();
}

void AppCore::ask_to_exit() {
  // An application that is not running (tests drive the loop themselves) never quits.
  if (quitting_ || !running_) return;
  RunEvent event{RunEventKind::ExitRequested};
  if (handler_) handler_(shared_from_this(), event);
  if (!event.prevent_exit) request_quit();
}

void AppCore::run_service_exits() { services_.exit(shared_from_this()); }

void AppCore::exit_fatally(std::string_view line) {
  tasks_.close();
  run_service_exits();
  // Once the run has begun, its final event too: the application stops what it started (a
  // server started before the start failed) before the process ends.
  if (handler_) {
    RunEvent event{RunEventKind::Exit};
    handler_(shared_from_this(), event);
  }
  backend_->release_engine();
  fatal_exit(line);
}

bool AppCore::post(Task task) { return tasks_.post(std::move(task)); }

// --- Windows by label ---------------------------------------------------------------------------

os::Status AppCore::check_thread() const {
  if (!on_loop_thread()) return os::Error{"window operations belong to the event-loop thread"};
  return os::ok_status();
}

os::Result<AppCore::Window*> AppCore::find(std::string_view label) const {
  if (!on_loop_thread()) return os::Error{"window operations belong to the event-loop thread"};
  Window* window = windows_.find(label);
  if (window == nullptr) return os::Error{"no window labelled \"" + std::string(label) + "\""};
  return window;
}

bool AppCore::has_window(std::string_view label) const {
  return on_loop_thread() && windows_.find(label) != nullptr;
}

std::vector<std::string> AppCore::window_labels() const {
  if (!on_loop_thread()) return {};
  return windows_.labels();
}

os::Status AppCore::create_window(const WindowSettings& settings) {
  if (os::Status status = check_thread(); !status) return status;
  if (windows_.find(settings.label) != nullptr)
    return os::Error{"a window labelled \"" + settings.label + "\" exists already"};
  if (const auto first = url::Url::parse(settings.url))
    if (os::Status status = check_not_ended(*first); !status) return status;
  auto entry = std::make_unique<Window>(this, settings);
  Window* window = entry.get();
  const bool dark = backend_->prefers_dark();
  const auto& design = config().first_frame;
  const WindowLook look{
      .background = page_background(settings, dark),
      .first_frame = settings.native_first_frame && design ? &*design : nullptr,
      .dark = dark,
  };
  auto native = backend_->make_window(settings, look, *window);
  if (!native) return std::move(native).error();
  window->attach(std::move(*native));
  windows_.insert(settings.label, std::move(entry));
  window->native().load(settings.url);
  window->native().realize();
  emit_window_event(WindowEvent{.label = settings.label, .kind = WindowEventKind::Ready});
  // A Ready listener may have destroyed it.
  if (windows_.find(settings.label) == window) window->native().show_first();
  return os::ok_status();
}

os::Status AppCore::destroy(std::string_view label) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  // Forget it now; take the native window down once the callback that asked (if any) has
  // returned, since that callback may belong to this very window.
  (*window)->native().hide();
  window_gone(*window);
  return os::ok_status();
}

void AppCore::window_gone(Window* window) {
  if (!windows_.retire(window->label(), window)) return;  // forgotten already
  window->forget();
  if (windows_.take_reap_request()) {
    backend_->call_later(LoopSlot::AfterCallbacks, [this] {
      windows_.reap();
      return false;
    });
  }
  // The label lives on with the retired window until the reap.
  emit_window_event(WindowEvent{.label = window->label(), .kind = WindowEventKind::Destroyed});
  if (windows_.empty()) ask_to_exit();
}

void AppCore::add_window_listener(WindowListener listener) {
  window_listeners_.push_back(std::move(listener));
}

void AppCore::emit_window_event(const WindowEvent& event) {
  const AppHandle app = shared_from_this();
  for (const auto& listener : window_listeners_) listener(app, event);
}

os::Status AppCore::check_not_ended(const url::Url& page) const {
  if (ended_origins_.holds(page))
    return os::Error{"the server of " + command_origin(page) + " has ended"};
  return os::ok_status();
}

os::Status AppCore::navigate(std::string_view label, const url::Url& url) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (os::Status status = check_not_ended(url); !status) return status;
  (*window)->native().load(url.href());
  return os::ok_status();
}

os::Status AppCore::run_page_script(std::string_view label, std::string_view script) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (!(*window)->native().run_script(script))
    return os::Error{"this backend cannot run a script in its pages"};
  return os::ok_status();
}

os::Status AppCore::reload_afresh(std::string_view label, const url::Url& url) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (os::Status status = check_not_ended(url); !status) return status;
  (*window)->forget_failures();
  (*window)->native().load(url.href());
  return os::ok_status();
}

os::Result<std::string> AppCore::current_url(std::string_view label) const {
  auto window = find(label);
  if (!window) return std::move(window).error();
  auto address = (*window)->native().current_url();
  if (!address) return os::Error{"the webview has no address yet"};
  return *std::move(address);
}

// The plain operations: find the window, ask its native window.
#define QV_WINDOW_CALL(label, call)              \
  auto window = find(label);                     \
  if (!window) return std::move(window).error(); \
  return (*window)->native().call

#define QV_WINDOW_DO(label, call)                \
  auto window = find(label);                     \
  if (!window) return std::move(window).error(); \
  (*window)->native().call;                      \
  return os::ok_status()

os::Status AppCore::show(std::string_view label) { QV_WINDOW_DO(label, show()); }
os::Status AppCore::hide(std::string_view label) { QV_WINDOW_DO(label, hide()); }
os::Status AppCore::unminimize(std::string_view label) { QV_WINDOW_DO(label, unminimize()); }
os::Status AppCore::focus(std::string_view label) { QV_WINDOW_DO(label, focus()); }
os::Status AppCore::present(std::string_view label, std::string_view activation_token) {
  QV_WINDOW_DO(label, present(activation_token));
}
os::Result<PhysicalSize> AppCore::inner_size(std::string_view label) const {
  QV_WINDOW_CALL(label, inner_size());
}
os::Result<bool> AppCore::is_maximized(std::string_view label) const {
  QV_WINDOW_CALL(label, is_maximized());
}
os::Status AppCore::set_maximized(std::string_view label, bool maximized) {
  QV_WINDOW_DO(label, set_maximized(maximized));
}
os::Result<bool> AppCore::is_minimized(std::string_view label) const {
  QV_WINDOW_CALL(label, is_minimized());
}
os::Result<bool> AppCore::is_visible(std::string_view label) const {
  QV_WINDOW_CALL(label, is_visible());
}
os::Result<bool> AppCore::is_decorated(std::string_view label) const {
  QV_WINDOW_CALL(label, is_decorated());
}
os::Status AppCore::set_decorated(std::string_view label, bool decorated) {
  QV_WINDOW_DO(label, set_decorated(decorated));
}
os::Result<bool> AppCore::is_fullscreen(std::string_view label) const {
  QV_WINDOW_CALL(label, is_fullscreen());
}
os::Status AppCore::set_fullscreen(std::string_view label, bool fullscreen) {
  QV_WINDOW_DO(label, set_fullscreen(fullscreen));
}
os::Result<double> AppCore::zoom(std::string_view label) const { QV_WINDOW_CALL(label, zoom()); }

#undef QV_WINDOW_CALL
#undef QV_WINDOW_DO

os::Result<PhysicalPosition> AppCore::outer_position(std::string_view label) const {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (!backend_->can_position_windows()) return PhysicalPosition{};
  return (*window)->native().outer_position();
}

os::Status AppCore::set_outer_position(std::string_view label, PhysicalPosition position) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (!backend_->can_position_windows())
    return os::Error{"this windowing system places windows itself"};
  (*window)->native().set_outer_position(position);
  return os::ok_status();
}

os::Status AppCore::set_inner_size(std::string_view label, PhysicalSize size) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (size.width == 0 || size.height == 0 || size.width > kMaxSide || size.height > kMaxSide)
    return os::Error{"no window can be " + std::to_string(size.width) + " x " +
                     std::to_string(size.height)};
  (*window)->native().set_inner_size(size);
  return os::ok_status();
}

os::Status AppCore::set_zoom(std::string_view label, double level) {
  auto window = find(label);
  if (!window) return std::move(window).error();
  if (!zoom_in_range(level)) return os::Error{"no page zoom of " + std::to_string(level)};
  (*window)->native().set_zoom(level);
  return os::ok_status();
}

std::vector<PhysicalRect> AppCore::monitors() const {
  if (!on_loop_thread()) return {};
  return backend_->monitors();
}

bool AppCore::can_position_windows() const { return backend_->can_position_windows(); }

os::Status AppCore::set_clipboard_text(std::string_view text) {
  if (os::Status status = check_thread(); !status) return status;
  if (!text::is_valid_utf8(text)) return os::Error{"the clipboard takes valid UTF-8 only"};
  // GTK's text targets and CF_UNICODETEXT both end at a NUL: whoever pastes would get only
  // what comes before it.
  if (text.find('\0') != std::string_view::npos) return os::Error{"the clipboard takes no NUL"};
  return backend_->set_clipboard_text(text);
}

bool AppCore::spend_user_activation(const CommandCall& call) {
  if (!on_loop_thread()) return false;
  Window* window = windows_.find(call.window);
  return window != nullptr && window->spend_activation(call);
}

std::string AppCore::webview_version() const { return backend_->webview_version(); }

// --- Services' additions ----------------------------------------------------------------------

void AppCore::add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }

void AppCore::add_command(std::string name, CommandHandler handler) {
  commands_.add(std::move(name), std::move(handler));
}

os::Status AppCore::grant_command(std::string_view command, std::vector<std::string> origins) {
  if (os::Status status = check_thread(); !status) return status;
  commands_.grant(command, std::move(origins));
  return os::ok_status();
}

os::Status AppCore::allow_notifications(std::vector<std::string> origins) {
  if (os::Status status = check_thread(); !status) return status;
  notification_origins_ = std::move(origins);
  return os::ok_status();
}

os::Status AppCore::end_origin(std::string_view origin) {
  if (os::Status status = check_thread(); !status) return status;
  // A page of it that a window shows now stays until something replaces it (the shell's next
  // link or Notice); from now on it gets nothing.
  return ended_origins_.end(origin);
}

os::Status AppCore::reopen_origin(std::string_view origin) {
  if (os::Status status = check_thread(); !status) return status;
  return ended_origins_.reopen(origin);
}

}  // namespace qv::toolkit

#include "toolkit/gtk/gtk_app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/private_folder.h"
#include "toolkit/gtk/web_sandbox.h"
#include "toolkit/gtk/window.h"
#include "toolkit/gtk/x11.h"

namespace qv::toolkit::gtk {

namespace {

GdkRGBA to_rgba(Rgb colour) {
  return GdkRGBA{((colour.value >> 16) & 0xff) / 255.0, ((colour.value >> 8) & 0xff) / 255.0,
                 (colour.value & 0xff) / 255.0, 1.0};
}

void set_icon(const std::vector<std::span<const unsigned char>>& pngs) {
  GList* icons = nullptr;
  for (auto png : pngs) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    bool good = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    good = gdk_pixbuf_loader_close(loader.get(), nullptr) && good;
    GdkPixbuf* pixbuf = good ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  // A missing or unreadable icon leaves the windows with the system's default one.
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}


}  // namespace

GtkApp::GtkApp(AppConfig config, std::vector<std::unique_ptr<Service>> services, SetupHook setup)
    : config_(std::move(config)),
      services_(std::move(services)),
      setup_(std::move(setup)),
      tasks_([this] { wake_task_queue(); }) {}

GtkApp::~GtkApp() {
  if (loop_) g_main_loop_unref(loop_);
}

Status GtkApp::init() {
  loop_thread_ = std::this_thread::get_id();
  // WebKitGTK's DMA-BUF renderer gives blank windows with several common GPU drivers; keep it
  // off unless the user decided otherwise. Set before any thread exists (setenv is not
  // thread-safe).
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The identifier becomes the window class (X11) and the application id (Wayland), which
  // the desktop matches with the installed desktop entry of the same name.
  if (!config_.identifier.empty()) g_set_prgname(config_.identifier.c_str());
  if (!config_.product_name.empty()) g_set_application_name(config_.product_name.c_str());
  // The services first: they need neither the display nor WebKit, and a second copy that
  // hands over to the first one ends here, before it has paid for either.
  for (auto& service : services_) {
    Status status = service->init(*this);
    if (!status) {
      // Those already set up may hold what must not outlive the process (a socket).
      run_service_exits();
      return std::move(status).error();
    }
    ++services_initialised_;
    if (command_error_) {
      run_service_exits();
      return *command_error_;
    }
  }
  // Asked now, answered while the display and WebKit are being set up.
  WebSandboxCheck sandbox_check;
  if (!gtk_init_check(nullptr, nullptr)) {
    run_service_exits();
    return Error{"cannot open the display"};
  }
  // GTK capitalises the class it derives from the program name ("Com.quorvane.loomery"), and
  // does so while it starts, over any class set before; docks group windows whose class
  // equals the entry's StartupWMClass, so it is the identifier exactly.
  if (!config_.identifier.empty()) gdk_set_program_class(config_.identifier.c_str());
  loop_ = g_main_loop_new(nullptr, FALSE);

  settings_ = GRef<WebKitSettings>(webkit_settings_new());
  // Without a GPU, GL compositing doubles the time to first paint, costs tens of megabytes
  // and keeps a core busy for a CSS animation. The pages shown here need none of it.
  webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Cookies and local storage of the pages shown live in the application's own folders and
  // outlast the run, as a browser's would.
  GUniquePtr<char> data_dir(
      g_build_filename(g_get_user_data_dir(), config_.identifier.c_str(), nullptr));
  GUniquePtr<char> cache_dir(
      g_build_filename(g_get_user_cache_dir(), config_.identifier.c_str(), nullptr));
  // They are the user's alone: WebKit would make them readable by everyone. Made here first,
  // and a folder of an earlier run made private too. The variables naming them may point into
  // a folder others can write in: a link there, or a folder of someone else's, would put the
  // cookies where others read them, so the shell does not start with either.
  for (const char* dir : {data_dir.get(), cache_dir.get()}) {
    if (auto why = os::make_private_folder(dir)) {
      run_service_exits();
      return Error{std::string("cannot use the folder ") + dir + ": " + *why};
    }
  }
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  GUniquePtr<char> cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  // Each web process in namespaces of its own, with only what WebKit lets it see. Decided
  // before the first web process starts; where bubblewrap cannot start, WebKit would end the
  // whole program at that moment, so the pages then run as before and the user is told.
  if (auto why = sandbox_check.problem()) {
    std::fprintf(stderr, "%s: the pages run without their sandbox: %s\n",
                 config_.product_name.c_str(), why->c_str());
    std::fflush(stderr);
  } else {
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  }
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(&GtkApp::on_download_started),
                   this);
  g_signal_connect(context_.get(), "initialize-notification-permissions",
                   G_CALLBACK(&GtkApp::on_notification_permissions), this);
  WebKitWebContext* context = context_.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              config_.asset_scheme.c_str());
  webkit_web_context_register_uri_scheme(context, config_.asset_scheme.c_str(),
                                         &GtkApp::serve_asset_request, this, nullptr);

  set_icon(config_.icon_pngs);

  return ok_status();
}

void GtkApp::add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }


// --- The task queue ----------------------------------------------------------------------

// Below redrawing (and so below input, at the default priority): painting and input always get
// their turn between two batches of tasks.
constexpr int kTaskPriority = GDK_PRIORITY_REDRAW + 10;

void GtkApp::wake_task_queue() {
  g_idle_add_full(
      kTaskPriority,
      [](gpointer self) -> gboolean {
        return static_cast<GtkApp*>(self)->tasks_.run_batch() ? G_SOURCE_CONTINUE
                                                              : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool GtkApp::post(Task task) { return tasks_.post(std::move(task)); }

// --- Running ------------------------------------------------------------------------------

void GtkApp::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  running_ = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A logout or `kill` ends the application the way closing its last window does, so that
  // services save their state and the application stops what it started.
  for (int signal : kQuitSignals) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->request_quit();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  g_main_loop_run(loop_);
  finish();
}

void GtkApp::request_quit() {
  if (quitting_) return;
  quitting_ = true;
  // From here on nothing new may start: posts are refused, and what was queued is dropped.
  tasks_.close();
  // The exit handlers may block (stopping a server that takes its time). A second signal must
  // then end the process at once, with the signal's own default action.
  for (guint id : signal_sources_) g_source_remove(id);
  signal_sources_.clear();
  for (int signal : kQuitSignals) std::signal(signal, SIG_DFL);
  g_main_loop_quit(loop_);
}

void GtkApp::start() {
  const AppHandle app = shared_from_this();
  for (auto& service : services_) service->on_ready(app);
  if (setup_) {
    Status status = setup_(app);
    if (!status)
      exit_fatally(config_.product_name + " failed to start: " + status.error().message);
  }
  RunEvent event{RunEventKind::Ready};
  if (handler_) handler_(app, event);
  // A start-up hook that made no window would leave nothing to close.
  if (windows_.empty()) window_destroyed(nullptr);
}

void GtkApp::run_service_exits() {
  if (std::exchange(exits_run_, true)) return;
  const AppHandle app = shared_from_this();
  for (std::size_t i = 0; i < services_initialised_; ++i) services_[i]->on_exit(app);
}

void GtkApp::finish() {
  request_quit();
  // The loop has ended: what GTK queued for the display (the closed window's destruction)
  // would wait for the process to end, seconds later when the agents server takes its time.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  run_service_exits();
  RunEvent event{RunEventKind::Exit};
  if (handler_) handler_(shared_from_this(), event);
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads that the application left running (blocked readers, a sleeping supervisor) must
  // not see static objects destroyed under them: end without running destructors.
  std::_Exit(0);
}

void GtkApp::exit_fatally(std::string_view line) {
  tasks_.close();
  run_service_exits();
  fatal_exit(line);
}

void GtkApp::window_destroyed(Window* window) {
  if (window) {
    auto it = windows_.find(window->label);
    if (it == windows_.end() || it->second.get() != window) return;  // forgotten already
    // No callback of this window runs from now on; its state lives on until the callback that
    // may be running (the one that destroyed it) has returned.
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->window, window);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view),
                                         window);
    const std::string label = window->label;
    graveyard_.push_back(std::move(it->second));
    windows_.erase(it);
    if (!reap_pending_) {
      reap_pending_ = true;
      g_idle_add_full(
          G_PRIORITY_HIGH_IDLE,
          [](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->reap_windows();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
    }
    emit_window_event(WindowEvent{.label = label, .kind = WindowEventKind::Destroyed});
  }
  // An application that is not running (tests drive the loop themselves) never quits.
  if (!windows_.empty() || quitting_ || !running_) return;
  RunEvent event{RunEventKind::ExitRequested};
  if (handler_) handler_(shared_from_this(), event);
  if (!event.prevent_exit) request_quit();
}

void GtkApp::reap_windows() {
  reap_pending_ = false;
  // Run from the main loop itself, so no callback of these windows is on the stack.
  std::vector<std::unique_ptr<Window>> dead;
  dead.swap(graveyard_);
  for (auto& window : dead)
    if (!window->gtk_destroyed) gtk_widget_destroy(window->window);
}

// --- Windows ------------------------------------------------------------------------------

Status GtkApp::check_thread() const {
  if (!on_loop_thread()) return Error{"window operations belong to the event-loop thread"};
  return ok_status();
}

Result<GtkApp::Window*> GtkApp::find(std::string_view label) const {
  if (!on_loop_thread()) return Error{"window operations belong to the event-loop thread"};
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled \"" + std::string(label) + "\""};
  return it->second.get();
}

bool GtkApp::has_window(std::string_view label) const {
  return on_loop_thread() && windows_.find(label) != windows_.end();
}

bool GtkApp::prefers_dark() const {
  // The same signals WebKitGTK reads for prefers-color-scheme.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  GUniquePtr<gchar> theme_owner(theme);
  if (prefer_dark) return true;
  if (theme && g_str_has_suffix(theme, "-dark")) return true;
  if (theme && g_str_has_suffix(theme, "-Dark")) return true;
  const char* env = g_getenv("GTK_THEME");
  return env && g_str_has_suffix(env, ":dark");
}


Status GtkApp::create_window(const WindowSettings& s) {
  if (Status status = check_thread(); !status) return status;
  if (windows_.find(s.label) != windows_.end())
    return Error{"a window labelled \"" + s.label + "\" exists already"};

  // The view prepared ahead of time, whose web process is up already, or a new one.
  GRef<WebKitWebView> view_owner = std::move(spare_view_);
  if (!view_owner) view_owner = make_view();
  if (!view_owner) return Error{"cannot make a webview"};
  WebKitWebView* view = view_owner.get();
  GtkWidget* view_widget = GTK_WIDGET(view);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto entry = std::make_unique<Window>(Window{.app = this,
                                               .label = s.label,
                                               .window = window,
                                               .view = view,
                                               .navigation_filter = s.navigation_filter,
                                               .new_window_handler = s.new_window_handler,
                                               .web_process_failed = s.web_process_failed});
  Window* w = entry.get();
  windows_.emplace(s.label, std::move(entry));

  gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), s.resizable);
  if (s.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(window), s.inner_size.width, s.inner_size.height);
    if (s.min_inner_size)
      gtk_widget_set_size_request(view_widget, s.min_inner_size->width,
                                  s.min_inner_size->height);
  } else {
    // A fixed-size window takes the size its content asks for.
    gtk_widget_set_size_request(view_widget, s.inner_size.width, s.inner_size.height);
  }
  const std::optional<Rgb> background =
      prefers_dark() && s.background_dark ? s.background_dark : s.background;
  if (background) {
    const GdkRGBA rgba = to_rgba(*background);
    webkit_web_view_set_background_color(view, &rgba);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), w);
  g_signal_connect(view, "create", G_CALLBACK(&GtkApp::on_create), w);
  g_signal_connect(view, "context-menu", G_CALLBACK(&Window::on_context_menu), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkApp::on_web_process_gone), w);
  g_signal_connect(view, "permission-request", G_CALLBACK(&Window::on_permission_request), w);
  g_signal_connect(view, "show-notification", G_CALLBACK(&Window::on_show_notification), w);
  g_signal_connect(manager, "script-message-with-reply-received::qv",
                   G_CALLBACK(&GtkApp::on_command), w);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkApp::on_destroy), w);

  if (s.centered) place_centered(w, s.inner_size);
  connect_window_events(w);
  if (s.prepare_next_view)
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_first_load), w);

  start_load(w, s.url);
  gtk_widget_realize(window);
  emit_window_event(WindowEvent{.label = w->label, .kind = WindowEventKind::Ready});
  gtk_widget_show_all(window);
  return ok_status();
}

GRef<WebKitWebView> GtkApp::make_view() {
  GRef<WebKitUserContentManager> manager = make_content_manager();
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "settings", settings_.get(),
                                              "user-content-manager", manager.get(), nullptr));
  if (widget == nullptr) return {};
  return GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
}

void GtkApp::on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<Window*>(data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&GtkApp::on_first_load),
                                       w);
  GtkApp* app = w->app;
  if (app->spare_view_) return;
  // A view made now, while the user looks at this window, starts its web process in the
  // background; the next window takes it and loads its page without waiting for one. It has a
  // content manager of its own, like every view, so its commands are traced to it alone.
  app->spare_view_ = app->make_view();
  if (!app->spare_view_) return;
  WebKitWebView* spare = app->spare_view_.get();
  g_signal_connect(spare, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* dead, WebKitWebProcessTerminationReason,
                                  gpointer self) {
                     auto* owner = static_cast<GtkApp*>(self);
                     if (owner->spare_view_.get() == dead) owner->spare_view_ = {};
                   }),
                   app);
  webkit_web_view_load_uri(spare, "about:blank");
}

Status GtkApp::navigate(std::string_view label, const url::Url& url) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  start_load(*w, url.href());
  return ok_status();
}

Status GtkApp::show(std::string_view label) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  gtk_widget_show((*w)->window);
  return ok_status();
}

Status GtkApp::hide(std::string_view label) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  gtk_widget_hide((*w)->window);
  return ok_status();
}

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> labels;
  if (!on_loop_thread()) return labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Status GtkApp::present(std::string_view label, std::string_view activation_token) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  GtkWindow* window = GTK_WINDOW((*w)->window);
  // The token of the launch that asked, so that focus-stealing prevention lets it through.
  if (!activation_token.empty()) {
    gtk_window_set_startup_id(window, std::string(activation_token).c_str());
    gtk_window_present(window);
    return ok_status();
  }
  // A launch without one (from a terminal, say): on X11 the server's current time stands for
  // the user's action that started it; without a time, some window managers refuse focus.
  gtk_window_present_with_time(window, user_time_now(window));
  return ok_status();
}

Status GtkApp::unminimize(std::string_view label) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  gtk_window_deiconify(GTK_WINDOW((*w)->window));
  return ok_status();
}

Status GtkApp::focus(std::string_view label) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  gtk_window_present(GTK_WINDOW((*w)->window));
  return ok_status();
}

Status GtkApp::destroy(std::string_view label) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  // Forget it now; take the widgets down once the callback that asked (if any) has returned,
  // since that callback may belong to this very window.
  gtk_widget_hide((*w)->window);
  window_destroyed(*w);
  return ok_status();
}

Result<std::string> GtkApp::current_url(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  const char* uri = webkit_web_view_get_uri((*w)->view);
  if (uri == nullptr) return Error{"the webview has no address yet"};
  return std::string(uri);
}

void GtkApp::place_centered(Window* w, LogicalSize inner) {
  // The primary display; GTK_WIN_POS_CENTER would take the monitor under the pointer.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) {
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The frame's size is unknown until the window manager has framed the window: centre the
  // inner area now, and the whole frame once it is mapped (on_map).
  w->centre_area = area;
  w->placed = {area.x + (area.width - inner.width) / 2, area.y + (area.height - inner.height) / 2};
  gtk_window_move(GTK_WINDOW(w->window), w->placed.x, w->placed.y);
  g_signal_connect(w->window, "map-event", G_CALLBACK(&GtkApp::on_map), w);
}

gboolean GtkApp::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&GtkApp::on_map), w);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!w->centre_area || gdk_window == nullptr) return FALSE;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  // Leave a window that someone has moved meanwhile (a restored position) where it is.
  if (frame.x != w->placed.x || frame.y != w->placed.y) return FALSE;
  const GdkRectangle& area = *w->centre_area;
  const int x = area.x + (area.width - frame.width) / 2;
  const int y = area.y + (area.height - frame.height) / 2;
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

// --- Signal handlers ------------------------------------------------------------------------

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->gtk_destroyed = true;
  w->app->window_destroyed(w);
}

void GtkApp::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                 gpointer data) {
  auto* w = static_cast<Window*>(data);
  // A dead web process leaves an empty window. Load the page again, unless it died moments
  // after the last time too: then it would only die again, in a loop, and the application
  // is told instead, once, so that it can tell the user.
  const gint64 now = g_get_monotonic_time();
  const bool recent = w->last_crash != 0 && now - w->last_crash < 10 * G_USEC_PER_SEC;
  w->last_crash = now;
  if (!recent) {
    w->failure_reported = false;
    w->app->reload_after_crash(w);
    return;
  }
  if (std::exchange(w->failure_reported, true) || !w->web_process_failed) return;
  w->web_process_failed();
}

}  // namespace qv::toolkit::gtk

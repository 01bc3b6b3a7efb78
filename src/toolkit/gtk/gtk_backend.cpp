#include "toolkit/gtk/gtk_backend.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>

#include "toolkit/gtk/loopback_resolver.h"
#include "toolkit/gtk/native_window.h"
#include "toolkit/gtk/web_sandbox.h"
#include "toolkit/gtk/x11.h"

namespace qv::toolkit {

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

namespace gtk {
namespace {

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

void GtkBackend::prepare(const AppConfig& config) {
  // WebKitGTK's DMA-BUF renderer gives blank windows with several common GPU drivers; keep it
  // off unless the user decided otherwise. Set before any thread exists (setenv is not
  // thread-safe).
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Before WebKit starts its network process, which takes the resolver from its environment.
  keep_loopback_direct();
  // The identifier becomes the window class (X11) and the application id (Wayland), which
  // the desktop matches with the installed desktop entry of the same name.
  identifier_ = config.identifier;
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
}

os::Status GtkBackend::open_display() {
  // Asked now, answered while the display and WebKit are being set up.
  sandbox_check_.emplace();
  // GDK takes its start-up notification id out of the environment here: before any thread of
  // the application's runs (setenv and unsetenv are not thread-safe).
  if (!gtk_init_check(nullptr, nullptr)) return os::Error{"cannot open the display"};
  // GTK capitalises the class it derives from the program name ("Com.quorvane.loomery"), and
  // does so while it starts, over any class set before; docks group windows whose class
  // equals the entry's StartupWMClass, so it is the identifier exactly.
  if (!identifier_.empty()) gdk_set_program_class(identifier_.c_str());
  return os::ok_status();
}

os::Status GtkBackend::open(AppCore& core) {
  core_ = &core;
  const AppConfig& config = core.config();
  if (!sandbox_check_) sandbox_check_.emplace();
  auto web = WebContext::make(core, *sandbox_check_);
  sandbox_check_.reset();
  if (!web) return std::move(web).error();
  web_ = std::move(*web);
  set_icon(config.icon_pngs);
  return os::ok_status();
}

void GtkBackend::call_later(LoopSlot slot, std::function<bool()> work) {
  EventLoop::call_later(slot, std::move(work));
}

void GtkBackend::listen_for_quit(std::function<void()> quit) {
  loop_.listen_for_quit(std::move(quit));
}

void GtkBackend::flush() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

bool GtkBackend::prefers_dark() const {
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

os::Result<std::unique_ptr<NativeWindow>> GtkBackend::make_window(const WindowSettings& settings,
                                                                  const WindowLook& look,
                                                                  WindowHost& host) {
  // The view prepared ahead of time, whose web process is up already, or a new one.
  GRef<WebKitWebView> view = std::move(prepared_view_);
  if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
  if (!view) view = web_->make_view();
  if (!view) return os::Error{"cannot make a webview"};
  std::unique_ptr<LoadingFrame> first_frame;
  if (look.first_frame)
    first_frame = std::make_unique<LoadingFrame>(*look.first_frame, look.dark,
                                                 core_->config().asset_origin(), view.get());
  return std::unique_ptr<NativeWindow>(
      new GtkNativeWindow(host, web_->notifier(), core_->config().asset_scheme, std::move(view),
                          settings, look, std::move(first_frame)));
}

void GtkBackend::prepare_view() {
  // A view made now, while the user looks at another window, starts its web process in the
  // background; the next window takes it and loads its page without waiting for one. It has a
  // content manager of its own, like every view, so its commands are traced to it alone.
  prepared_view_ = web_->make_view();
  if (!prepared_view_) return;
  WebKitWebView* view = prepared_view_.get();
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* dead, WebKitWebProcessTerminationReason, gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        if (backend->prepared_view_.get() == dead) backend->prepared_view_ = {};
      }),
      this);
  webkit_web_view_load_uri(view, "about:blank");
}

std::vector<PhysicalRect> GtkBackend::monitors() const {
  std::vector<PhysicalRect> rects;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return rects;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    rects.push_back({area.x * scale, area.y * scale,
                     static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                     static_cast<std::uint32_t>(std::max(0, area.height) * scale)});
  }
  return rects;
}

bool GtkBackend::can_position_windows() const { return on_x11(); }

os::Status GtkBackend::set_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return os::Error{"the display has no clipboard"};
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // With a clipboard keeper (most desktops run one), the text outlives this process; without
  // one this returns at once.
  gtk_clipboard_store(clipboard);
  return os::ok_status();
}

void GtkBackend::debug_log(std::string_view line) {
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
}

std::string GtkBackend::webview_version() const {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace gtk
}  // namespace qv::toolkit

#include "toolkit/gtk/native_window.h"

#include <utility>

#include "toolkit/gtk/x11.h"

namespace qv::toolkit::gtk {
namespace {

GdkRGBA to_rgba(Rgb colour) {
  return GdkRGBA{((colour.value >> 16) & 0xff) / 255.0, ((colour.value >> 8) & 0xff) / 255.0,
                 (colour.value & 0xff) / 255.0, 1.0};
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(WindowHost& host, Notifier& notifier,
                                 const std::string& asset_scheme, GRef<WebKitWebView> view,
                                 const WindowSettings& s, const WindowLook& look,
                                 std::unique_ptr<LoadingFrame> first_frame)
    : host_(host),
      notifier_(notifier),
      asset_scheme_(asset_scheme),
      window_(GRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(view.get()),
      reveal_(window_.get(), view_, host, std::move(first_frame)) {
  GtkWindow* window = GTK_WINDOW(window_.get());
  GtkWidget* view_widget = GTK_WIDGET(view_);
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_resizable(window, s.resizable);
  if (s.resizable) {
    gtk_window_set_default_size(window, s.inner_size.width, s.inner_size.height);
    if (s.min_inner_size)
      gtk_widget_set_size_request(view_widget, s.min_inner_size->width, s.min_inner_size->height);
  } else {
    // A fixed-size window takes the size its content asks for.
    gtk_widget_set_size_request(view_widget, s.inner_size.width, s.inner_size.height);
  }
  if (look.background) {
    const GdkRGBA rgba = to_rgba(*look.background);
    webkit_web_view_set_background_color(view_, &rgba);
  }
  // The window takes its own reference to the view; `view` lets go of ours at the end here.
  if (LoadingFrame* drawing = reveal_.drawing()) {
    // The view stays mapped under the drawing, so that it paints and its page's animation
    // frames run; the overlay stays once the drawing has gone (it costs nothing, and taking
    // the view out of it would unrealize the view).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view_widget);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), drawing->widget());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show(drawing->widget());
    gtk_widget_show(overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view_widget);
  }
  if (s.centered) place_centred(s.inner_size);
  connect_signals(s.centered);
  // The webview is made visible now, while its window is still hidden: a listener that shows
  // the window at Ready (the state store's restore) then shows it whole, at its full size,
  // instead of an empty frame that the webview enlarges later.
  gtk_widget_show(view_widget);
}

void GtkNativeWindow::connect_signals(bool centred) {
  attached_ = true;
  GtkWidget* window = window_.get();
  // The window's life and state (native_window.cpp), its place (placement.cpp), its keys.
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&on_window_state), this);
  g_signal_connect(window, "notify::visible", G_CALLBACK(&on_visible), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(&on_configure), this);
  if (centred) g_signal_connect(window, "map-event", G_CALLBACK(&on_map), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&on_key_press), this);
  // The page: navigation, new windows, the context menu (navigation.cpp), its web process and
  // loads, its zoom, what it asks of the desktop (permissions.cpp), its commands.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&on_zoom), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&on_permission_request), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(&on_show_notification), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(&on_query_permission), this);
  g_signal_connect(webkit_web_view_get_user_content_manager(view_),
                   "script-message-with-reply-received::qv", G_CALLBACK(&on_command), this);
  g_signal_connect(webkit_web_view_get_user_content_manager(view_),
                   "script-message-received::qv-input", G_CALLBACK(&on_user_input), this);
  // The first frame's way to the page (page_reveal.h): the view is not drawn while the drawing
  // covers it, and the window's first drawing once the drawing has gone shows the page.
  if (reveal_.drawing()) {
    g_signal_connect(view_, "draw", G_CALLBACK(&on_view_draw), this);
    g_signal_connect_after(window, "draw", G_CALLBACK(&on_window_drawn), this);
  }
}

void GtkNativeWindow::detach() {
  if (!std::exchange(attached_, false)) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  if (geometry_report_ != 0) g_source_remove(std::exchange(geometry_report_, 0));
  reveal_.stop();
}

GtkNativeWindow::~GtkNativeWindow() {
  detach();
  if (!gtk_destroyed_) gtk_widget_destroy(window_.get());
}

void GtkNativeWindow::realize() { gtk_widget_realize(window_.get()); }

void GtkNativeWindow::show_first() { gtk_widget_show_all(window_.get()); }

void GtkNativeWindow::show() { gtk_widget_show(window_.get()); }

void GtkNativeWindow::hide() { gtk_widget_hide(window_.get()); }

void GtkNativeWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_.get())); }

void GtkNativeWindow::focus() { gtk_window_present(GTK_WINDOW(window_.get())); }

void GtkNativeWindow::present(std::string_view activation_token) {
  GtkWindow* window = GTK_WINDOW(window_.get());
  // The token of the launch that asked, so that focus-stealing prevention lets it through.
  if (!activation_token.empty()) {
    gtk_window_set_startup_id(window, std::string(activation_token).c_str());
    gtk_window_present(window);
    return;
  }
  // A launch without one (from a terminal, say): on X11 the server's current time stands for
  // the user's action that started it; without a time, some window managers refuse focus.
  gtk_window_present_with_time(window, user_time_now(window));
}

bool GtkNativeWindow::run_script(std::string_view script) {
  // The page's own world (no world name), no source address; nothing waits for the result.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

std::optional<std::string> GtkNativeWindow::current_url() const {
  // A first load held back for the first frame: that is the window's address already.
  if (reveal_.held_load()) return *reveal_.held_load();
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

bool GtkNativeWindow::is_maximized() const {
  return gtk_window_is_maximized(GTK_WINDOW(window_.get())) != FALSE;
}

void GtkNativeWindow::set_maximized(bool maximized) {
  if (maximized)
    gtk_window_maximize(GTK_WINDOW(window_.get()));
  else
    gtk_window_unmaximize(GTK_WINDOW(window_.get()));
}

bool GtkNativeWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }

bool GtkNativeWindow::is_visible() const { return gtk_widget_get_visible(window_.get()) != FALSE; }

bool GtkNativeWindow::is_decorated() const {
  return gtk_window_get_decorated(GTK_WINDOW(window_.get())) != FALSE;
}

void GtkNativeWindow::set_decorated(bool decorated) {
  gtk_window_set_decorated(GTK_WINDOW(window_.get()), decorated);
}

bool GtkNativeWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

void GtkNativeWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(window_.get()));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_.get()));
}

// --- Signal handlers: each returns FALSE where GTK's own handling (the close included) goes on.

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->gtk_destroyed_ = true;
  w->host_.native_destroyed();
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->host_.report(WindowEventKind::CloseRequested);
  return FALSE;  // the close goes on; nothing here may veto it
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->state_ = event->new_window_state;
  constexpr auto kTold = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                         GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN;
  if (event->changed_mask & kTold) w->host_.report(WindowEventKind::StateChanged);
  return FALSE;
}

void GtkNativeWindow::on_visible(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->host_.report(WindowEventKind::StateChanged);
}

void GtkNativeWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self) {
  // A dead web process leaves an empty window: the core reloads it or tells the application.
  static_cast<GtkNativeWindow*>(self)->host_.web_process_gone();
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<GtkNativeWindow*>(self);
  // Until the window shows its page, the host hears of it later (page_reveal.h).
  if (w->reveal_.hold_page_loaded()) return;
  w->host_.page_loaded();
}

gboolean GtkNativeWindow::on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
  // Hidden under the drawing anyway; and drawing a view whose page has not sent its first
  // pixels at the size it now has makes WebKit wait for them, the event loop held (for up to
  // half a second, the ring standing still) while the page starts. The page's pixels still
  // arrive meanwhile: they are taken in when they come, not when the view is drawn.
  return static_cast<GtkNativeWindow*>(self)->reveal_.drawing() ? TRUE : FALSE;
}

gboolean GtkNativeWindow::on_window_drawn(GtkWidget*, cairo_t*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->reveal_.window_drawn();
  return FALSE;
}

}  // namespace qv::toolkit::gtk

// Window geometry and state in physical pixels, and the GTK signals that become window events.
//
// GTK 3 works in logical pixels with an integer scale factor per window (and per monitor);
// physical = logical × scale. The outer position is the window manager's frame's top-left,
// as gtk_window_get_position and gtk_window_move mean it with the default (north-west)
// gravity. Wayland lets no client place its windows: positions are neither set nor reported.
#include <algorithm>
#include <string>

#include "toolkit/gtk/window.h"
#include "toolkit/gtk/x11.h"

namespace qv::toolkit::gtk {
namespace {

// Larger than any screen; GTK and X11 sizes are 16-bit underneath.
constexpr std::uint32_t kMaxSide = 32767;

int scale_of(GtkWidget* window) { return std::max(1, gtk_widget_get_scale_factor(window)); }

/// Logical pixels of a physical coordinate, rounded towards minus infinity.
int to_logical(int physical, int scale) {
  return physical >= 0 ? physical / scale : -((-physical + scale - 1) / scale);
}

PhysicalPosition frame_position(GtkWidget* window) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  const int scale = scale_of(window);
  return {x * scale, y * scale};
}

PhysicalSize content_size(GtkWidget* window) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  const int scale = scale_of(window);
  return {static_cast<std::uint32_t>(std::max(0, width) * scale),
          static_cast<std::uint32_t>(std::max(0, height) * scale)};
}

}  // namespace

void GtkApp::add_window_listener(WindowListener listener) {
  window_listeners_.push_back(std::move(listener));
}

void GtkApp::emit_window_event(const WindowEvent& event) {
  const AppHandle app = shared_from_this();
  for (const auto& listener : window_listeners_) listener(app, event);
}

void GtkApp::connect_window_events(Window* w) {
  // The webview is made visible now, while its window is still hidden: a listener that shows
  // the window at Ready (the state store's restore) then shows it whole, at its full size,
  // instead of an empty frame that the webview enlarges later.
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "configure-event", G_CALLBACK(&Window::on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&Window::on_window_state), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Window::on_delete), w);
  g_signal_connect(w->window, "notify::visible", G_CALLBACK(&Window::on_visible), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(&Window::on_key_press), w);
  g_signal_connect(w->view, "notify::zoom-level", G_CALLBACK(&Window::on_zoom), w);
}

namespace {

/// What a queued geometry report needs to find its window again, if it still exists.
struct QueuedReport {
  GtkApp* app;
  std::string label;
  const void* window;  ///< compared, never followed: the window it was queued for
};

}  // namespace

gboolean GtkApp::Window::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Nothing obliges a window manager to announce a new state (maximised) before the geometry
  // that goes with it; were the screen-sized configure event told at once, a listener could
  // take it for the window's normal size. Reporting once the pending events are handled lets
  // listeners see both together, and turns a drag's stream of configure events into one
  // report per loop pass.
  if (!w->geometry_report_queued) {
    w->geometry_report_queued = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Window::report_geometry,
                    new QueuedReport{w->app, w->label, w},
                    [](gpointer queued) { delete static_cast<QueuedReport*>(queued); });
  }
  return FALSE;
}

gboolean GtkApp::Window::report_geometry(gpointer data) {
  const auto* queued = static_cast<QueuedReport*>(data);
  GtkApp* app = queued->app;
  auto found = app->find(queued->label);
  if (!found || static_cast<const void*>(*found) != queued->window) return G_SOURCE_REMOVE;  // gone meanwhile
  Window* w = *found;
  w->geometry_report_queued = false;
  // A listener may destroy this window: nothing of `w` is read after the first event.
  const std::string label = w->label;
  std::optional<PhysicalPosition> moved;
  if (app->can_position_windows()) {
    const PhysicalPosition position = frame_position(w->window);
    if (w->reported_position != position) moved = position;
    w->reported_position = position;
  }
  std::optional<PhysicalSize> resized;
  const PhysicalSize size = content_size(w->window);
  if (w->reported_size != size) resized = size;
  w->reported_size = size;

  if (moved)
    app->emit_window_event(
        WindowEvent{.label = label, .kind = WindowEventKind::Moved, .position = *moved});
  if (resized && app->has_window(label))
    app->emit_window_event(
        WindowEvent{.label = label, .kind = WindowEventKind::Resized, .size = *resized});
  return G_SOURCE_REMOVE;
}

gboolean GtkApp::Window::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->state = event->new_window_state;
  constexpr auto kTold = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                         GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN;
  if (event->changed_mask & kTold)
    w->app->emit_window_event(
        WindowEvent{.label = std::string(w->label), .kind = WindowEventKind::StateChanged});
  return FALSE;
}

gboolean GtkApp::Window::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const std::string label = w->label;
  w->app->emit_window_event(WindowEvent{.label = label, .kind = WindowEventKind::CloseRequested});
  return FALSE;  // the close goes on; nothing here may veto it
}

void GtkApp::Window::on_visible(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const std::string label = w->label;
  w->app->emit_window_event(WindowEvent{.label = label, .kind = WindowEventKind::StateChanged});
}

Result<PhysicalPosition> GtkApp::outer_position(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (!can_position_windows()) return PhysicalPosition{};
  return frame_position((*w)->window);
}

Status GtkApp::set_outer_position(std::string_view label, PhysicalPosition position) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (!can_position_windows()) return Error{"this windowing system places windows itself"};
  const int scale = scale_of((*w)->window);
  gtk_window_move(GTK_WINDOW((*w)->window), to_logical(position.x, scale),
                  to_logical(position.y, scale));
  return ok_status();
}

Result<PhysicalSize> GtkApp::inner_size(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return content_size((*w)->window);
}

Status GtkApp::set_inner_size(std::string_view label, PhysicalSize size) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (size.width == 0 || size.height == 0 || size.width > kMaxSide || size.height > kMaxSide)
    return Error{"no window can be " + std::to_string(size.width) + " x " +
                 std::to_string(size.height)};
  const auto scale = static_cast<std::uint32_t>(scale_of((*w)->window));
  // Rounded up: the content never comes out smaller than asked.
  gtk_window_resize(GTK_WINDOW((*w)->window), static_cast<int>((size.width + scale - 1) / scale),
                    static_cast<int>((size.height + scale - 1) / scale));
  return ok_status();
}

Result<bool> GtkApp::is_maximized(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return gtk_window_is_maximized(GTK_WINDOW((*w)->window)) != FALSE;
}

Status GtkApp::set_maximized(std::string_view label, bool maximized) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (maximized)
    gtk_window_maximize(GTK_WINDOW((*w)->window));
  else
    gtk_window_unmaximize(GTK_WINDOW((*w)->window));
  return ok_status();
}

Result<bool> GtkApp::is_minimized(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return ((*w)->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkApp::is_visible(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return gtk_widget_get_visible((*w)->window) != FALSE;
}

Result<bool> GtkApp::is_decorated(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return gtk_window_get_decorated(GTK_WINDOW((*w)->window)) != FALSE;
}

Status GtkApp::set_decorated(std::string_view label, bool decorated) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  gtk_window_set_decorated(GTK_WINDOW((*w)->window), decorated);
  return ok_status();
}

Result<bool> GtkApp::is_fullscreen(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return ((*w)->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status GtkApp::set_fullscreen(std::string_view label, bool fullscreen) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW((*w)->window));
  else
    gtk_window_unfullscreen(GTK_WINDOW((*w)->window));
  return ok_status();
}

std::vector<PhysicalRect> GtkApp::monitors() const {
  std::vector<PhysicalRect> rects;
  if (!on_loop_thread()) return rects;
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

bool GtkApp::can_position_windows() const { return on_x11(); }

}  // namespace qv::toolkit::gtk

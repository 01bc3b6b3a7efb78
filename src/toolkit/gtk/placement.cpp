// Where a window is and how big, in physical pixels, and the reports of its changes.
//
// GTK 3 works in logical pixels with an integer scale factor per window (and per monitor);
// physical = logical × scale. The outer position is the window manager's frame's top-left,
// as gtk_window_get_position and gtk_window_move mean it with the default (north-west)
// gravity. Wayland lets no client place its windows: the core neither sets nor reports
// positions there.
#include <algorithm>

#include "toolkit/gtk/native_window.h"
#include "toolkit/gtk/x11.h"

namespace qv::toolkit::gtk {
namespace {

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

void GtkNativeWindow::place_centred(LogicalSize inner) {
  // The primary display; GTK_WIN_POS_CENTER would take the monitor under the pointer.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) {
    gtk_window_set_position(GTK_WINDOW(window_.get()), GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The frame's size is unknown until the window manager has framed the window: centre the
  // inner area now, and the whole frame once it is mapped (on_map).
  centre_area_ = area;
  placed_ = {area.x + (area.width - inner.width) / 2, area.y + (area.height - inner.height) / 2};
  gtk_window_move(GTK_WINDOW(window_.get()), placed_.x, placed_.y);
}

gboolean GtkNativeWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_map), w);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!w->centre_area_ || gdk_window == nullptr) return FALSE;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  // Leave a window that someone has moved meanwhile (a restored position) where it is.
  if (frame.x != w->placed_.x || frame.y != w->placed_.y) return FALSE;
  const GdkRectangle& area = *w->centre_area_;
  const int x = area.x + (area.width - frame.width) / 2;
  const int y = area.y + (area.height - frame.height) / 2;
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // Nothing obliges a window manager to announce a new state (maximised) before the geometry
  // that goes with it; were the screen-sized configure event told at once, a listener could
  // take it for the window's normal size. Reporting once the pending events are handled lets
  // listeners see both together, and turns a drag's stream of configure events into one
  // report per loop pass. A window that goes takes its queued report along (detach).
  if (w->geometry_report_ == 0)
    w->geometry_report_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &report_geometry, w, nullptr);
  return FALSE;
}

gboolean GtkNativeWindow::report_geometry(gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->geometry_report_ = 0;
  // A listener may destroy this window: the host tells nothing after that.
  std::optional<PhysicalPosition> moved;
  if (on_x11()) {
    const PhysicalPosition position = frame_position(w->window_.get());
    if (w->reported_position_ != position) moved = position;
    w->reported_position_ = position;
  }
  std::optional<PhysicalSize> resized;
  const PhysicalSize size = content_size(w->window_.get());
  if (w->reported_size_ != size) resized = size;
  w->reported_size_ = size;
  if (moved) w->host_.report_moved(*moved);
  if (resized) w->host_.report_resized(*resized);
  return G_SOURCE_REMOVE;
}

PhysicalPosition GtkNativeWindow::outer_position() const { return frame_position(window_.get()); }

void GtkNativeWindow::set_outer_position(PhysicalPosition position) {
  const int scale = scale_of(window_.get());
  gtk_window_move(GTK_WINDOW(window_.get()), to_logical(position.x, scale),
                  to_logical(position.y, scale));
}

PhysicalSize GtkNativeWindow::inner_size() const { return content_size(window_.get()); }

void GtkNativeWindow::set_inner_size(PhysicalSize size) {
  const auto scale = static_cast<std::uint32_t>(scale_of(window_.get()));
  // Rounded up: the content never comes out smaller than asked.
  gtk_window_resize(GTK_WINDOW(window_.get()), static_cast<int>((size.width + scale - 1) / scale),
                    static_cast<int>((size.height + scale - 1) / scale));
}

}  // namespace qv::toolkit::gtk

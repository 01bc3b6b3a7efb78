// The page zoom of a window (the levels and their steps are toolkit/zoom.h's).
#include "toolkit/gtk/native_window.h"

namespace qv::toolkit::gtk {

double GtkNativeWindow::zoom() const { return webkit_web_view_get_zoom_level(view_); }

void GtkNativeWindow::set_zoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

void GtkNativeWindow::on_zoom(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->host_.report_zoom(webkit_web_view_get_zoom_level(w->view_));
}

}  // namespace qv::toolkit::gtk

// One window of the GTK backend, as the backend's own files see it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "toolkit/gtk/gtk_app.h"

namespace qv::toolkit::gtk {

struct GtkApp::Window {
  GtkApp* app;
  std::string label;
  GtkWidget* window;
  WebKitWebView* view;
  NavigationFilter navigation_filter;
  NewWindowHandler new_window_handler;
  WebProcessFailedHandler web_process_failed;
  /// For a centred window: the work area it is centred on and where its frame was put.
  std::optional<GdkRectangle> centre_area;
  GdkPoint placed{};
  /// When the web process last died under this window (monotonic µs), or 0.
  gint64 last_crash = 0;
  /// The application has been told that this window's web process keeps dying.
  bool failure_reported = false;
  /// GTK has destroyed the widgets already (a window-manager close).
  bool gtk_destroyed = false;
};

}  // namespace qv::toolkit::gtk

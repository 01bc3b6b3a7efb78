// One window of the GTK backend, as the backend's own files see it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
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
  /// The window manager's word on the window's state, from its last window-state-event.
  GdkWindowState state{};
  /// What the last Moved and Resized events said (physical pixels), so that a configure
  /// event that changes only one of them reports only that one.
  std::optional<PhysicalPosition> reported_position;
  std::optional<PhysicalSize> reported_size;
  /// A report of the geometry is queued (report_geometry) and has not run yet.
  bool geometry_report_queued = false;
  /// The addresses of the loads the application started (start_load), oldest first, as
  /// comparable() writes them; each stays until that load's policy decision (WebKitGTK 2.50
  /// asks for every load, one within the same document included) or a later load's.
  std::deque<std::string> own_loads;

  // Navigation (navigation.cpp).
  /// Whether the navigation `action` to `uri` is the one the application started for an
  /// address of own_loads (a plain load, no redirect and no gesture); if so, takes that
  /// address, and those of the loads it replaced, off the list.
  bool take_own_load(WebKitNavigationAction* action, const char* uri);
  /// Takes the items that travel (back, forward, stop, reload) out of the context menu of the
  /// application's own pages; FALSE, so that the rest shows.
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer window);

  // The GTK signals that become window events (window_geometry.cpp). Each returns FALSE so
  // that GTK's own handling, the close included, goes on.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer window);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                  gpointer window);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer window);
  static void on_visible(GObject* widget, GParamSpec* property, gpointer window);
  /// The keys of keys.cpp; TRUE when the key was one of them (the page never sees it).
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer window);
  static void on_zoom(GObject* view, GParamSpec* property, gpointer window);
  // What pages may ask of the desktop (permissions.cpp).
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer window);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer window);
  /// Tells the listeners of a changed position or size, once the events that came with the
  /// change (a new maximised state among them) have been handled.
  static gboolean report_geometry(gpointer queued);
};

}  // namespace qv::toolkit::gtk

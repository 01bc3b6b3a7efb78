// One window of the GTK backend: a GtkWindow with its WebKitWebView, wired to the core through
// its WindowHost. Every GTK and WebKit signal of the window is connected in one place,
// connect_signals() (native_window.cpp); the handlers live with their concern:
//   native_window.cpp   life and state: destroy, close, state, visibility, web process, loads
//   page_reveal.cpp     the first frame's way to the page (PageReveal)
//   placement.cpp       position and size: centring, configure events, geometry
//   keys.cpp            the window's keys
//   zoom.cpp            the page zoom
//   navigation.cpp      what the window may load, new-window requests, the context menu
//   permissions.cpp     what pages may ask of the desktop, notifications
//   command_channel.cpp the page-to-host commands
// Event-loop thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>

#include "toolkit/backend.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/loading_frame.h"
#include "toolkit/gtk/notifier.h"
#include "toolkit/gtk/page_reveal.h"

namespace qv::toolkit::gtk {

class GtkNativeWindow final : public NativeWindow {
 public:
  /// Builds the window around `view`, hidden, and wires it to `host`; `host`, `notifier` and
  /// `asset_scheme` outlive it. With `first_frame`, that drawing lies over the view until the
  /// page has painted.
  GtkNativeWindow(WindowHost& host, Notifier& notifier, const std::string& asset_scheme,
                  GRef<WebKitWebView> view, const WindowSettings& settings, const WindowLook& look,
                  std::unique_ptr<LoadingFrame> first_frame);
  /// Disconnects everything and destroys the window (unless GTK has done so already).
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  void detach() override;
  void load(const std::string& uri) override;  // navigation.cpp
  void reload_after_crash() override;          // navigation.cpp
  void realize() override;
  void show_first() override;
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void present(std::string_view activation_token) override;
  std::optional<std::string> current_url() const override;
  bool run_script(std::string_view script) override;

  PhysicalPosition outer_position() const override;  // placement.cpp
  void set_outer_position(PhysicalPosition position) override;
  PhysicalSize inner_size() const override;
  void set_inner_size(PhysicalSize size) override;
  bool is_maximized() const override;
  void set_maximized(bool maximized) override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_decorated() const override;
  void set_decorated(bool decorated) override;
  bool is_fullscreen() const override;
  void set_fullscreen(bool fullscreen) override;
  double zoom() const override;  // zoom.cpp
  void set_zoom(double zoom) override;

 private:
  /// The one place where the window's signals are connected.
  void connect_signals(bool centred);

  // native_window.cpp
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_visible(GObject* widget, GParamSpec* property, gpointer self);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  /// The view under the first frame's drawing is not drawn.
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  /// The window has been drawn: told to reveal_.
  static gboolean on_window_drawn(GtkWidget* window, cairo_t* cr, gpointer self);

  // placement.cpp
  /// Centres the window on the primary display's work area: the inner area now, the frame
  /// once the window manager has framed it (on_map).
  void place_centred(LogicalSize inner);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  /// Queues a report of the geometry; FALSE, so that GTK's own handling goes on.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  /// Tells the host of a changed position or size, once the events that came with the change
  /// (a new maximised state among them) have been handled.
  static gboolean report_geometry(gpointer self);

  // keys.cpp: TRUE when the key was one of the window's (the page never sees it).
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  /// Whether the Back key may go back: when may_travel allows it.
  bool may_go_back() const;

  // zoom.cpp
  static void on_zoom(GObject* view, GParamSpec* property, gpointer self);

  // navigation.cpp
  /// Whether `uri` is a page of the asset origin (its scheme, any host): the application's own.
  bool is_own_page(const char* uri) const;
  /// The one rule of back and forward: never from or to the application's own pages.
  bool may_travel(const char* to) const;
  /// Whether the navigation `action` to `uri` is the one the application started for an
  /// address of own_loads_ (a plain load, no redirect and no gesture); if so, takes that
  /// address, and those of the loads it replaced, off the list.
  bool take_own_load(WebKitNavigationAction* action, const char* uri);
  /// The toolkit's rule for a navigation, before the window's filter: no page reaches the
  /// asset origin unless `by_application`; back and forward as may_travel says.
  bool may_navigate(WebKitNavigationAction* action, const char* uri, bool by_application) const;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  /// Takes the items that travel out of the context menu of the application's own pages.
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);

  // permissions.cpp
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer self);
  static gboolean on_query_permission(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                      gpointer self);

  // command_channel.cpp
  static gboolean on_command(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  /// A press of a mouse button or a key in the page: a user activation.
  static void on_user_input(WebKitUserContentManager* manager, WebKitJavascriptResult* message,
                            gpointer self);

  WindowHost& host_;
  Notifier& notifier_;
  const std::string& asset_scheme_;
  /// Held so that a window GTK destroyed meanwhile (a window-manager close) stays a valid
  /// object until this is freed.
  GRef<GtkWidget> window_;
  /// Owned by the window (its child).
  WebKitWebView* view_;
  /// The signals are connected (until detach()).
  bool attached_ = false;
  /// GTK has destroyed the widgets already (a window-manager close).
  bool gtk_destroyed_ = false;
  /// The window manager's word on the window's state, from its last window-state-event.
  GdkWindowState state_{};
  /// For a centred window: the work area it is centred on and where its frame was put.
  std::optional<GdkRectangle> centre_area_;
  GdkPoint placed_{};
  /// What the last Moved and Resized reports said (physical pixels), so that a configure
  /// event that changes only one of them reports only that one.
  std::optional<PhysicalPosition> reported_position_;
  std::optional<PhysicalSize> reported_size_;
  /// The queued geometry report (report_geometry) that has not run yet, or 0.
  guint geometry_report_ = 0;
  /// The addresses of the loads the application started (load), oldest first, as
  /// navigation.cpp compares them; each stays until that load's policy decision (WebKitGTK
  /// 2.50 asks for every load, one within the same document included) or a later load's.
  std::deque<std::string> own_loads_;
  /// The first frame's drawing over the view, until the page has painted or a later load (a
  /// Notice) is for the page to show, and what waits for the page meanwhile.
  PageReveal reveal_;
};

}  // namespace qv::toolkit::gtk

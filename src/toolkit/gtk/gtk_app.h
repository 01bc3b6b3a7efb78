// The GTK 3 + WebKitGTK 4.1 application: the windows by label, the event loop and its task
// queue, the asset origin and the command channel.
//
// Only the event-loop thread (the main thread) touches GTK. post() is the one door for other
// threads; every window operation checks the calling thread and refuses from any other.
#pragma once

#include <webkit2/webkit2.h>

#include <csignal>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/builder.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/service.h"
#include "toolkit/task_queue.h"

namespace qv::toolkit::gtk {

class GtkApp final : public Application,
                     public ServiceContext,
                     public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(AppConfig config, std::vector<std::unique_ptr<Service>> services, SetupHook setup);
  ~GtkApp() override;

  /// Opens the display and sets up WebKit and the services. Main thread, once.
  Status init();
  [[noreturn]] void run(RunEventHandler handler);

  // Application
  bool post(Task task) override;
  Status create_window(const WindowSettings& settings) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status navigate(std::string_view label, const url::Url& url) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status present(std::string_view label, std::string_view activation_token) override;
  Status destroy(std::string_view label) override;
  Result<std::string> current_url(std::string_view label) const override;
  Status grant_command(std::string_view command, std::vector<std::string> origins) override;
  Status allow_notifications(std::vector<std::string> origins) override;
  [[noreturn]] void exit_fatally(std::string_view line) override;

  // Geometry and state (window_geometry.cpp)
  Result<PhysicalPosition> outer_position(std::string_view label) const override;
  Status set_outer_position(std::string_view label, PhysicalPosition position) override;
  Result<PhysicalSize> inner_size(std::string_view label) const override;
  Status set_inner_size(std::string_view label, PhysicalSize size) override;
  Result<bool> is_maximized(std::string_view label) const override;
  Status set_maximized(std::string_view label, bool maximized) override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_decorated(std::string_view label) const override;
  Status set_decorated(std::string_view label, bool decorated) override;
  Result<bool> is_fullscreen(std::string_view label) const override;
  Status set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<double> zoom(std::string_view label) const override;
  Status set_zoom(std::string_view label, double zoom) override;
  std::vector<PhysicalRect> monitors() const override;
  bool can_position_windows() const override;

  // ServiceContext
  const AppConfig& config() const override { return config_; }
  void add_page_script(std::string source) override;
  void add_command(std::string name, CommandHandler handler) override;
  void add_window_listener(WindowListener listener) override;

 private:
  struct Window;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  Status check_thread() const;
  Result<Window*> find(std::string_view label) const;
  GRef<WebKitUserContentManager> make_content_manager();
  GRef<WebKitWebView> make_view();
  static void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
  bool prefers_dark() const;

  void wake_task_queue();
  void start();
  /// The one way to end the loop: refuses further tasks, stops listening for the quit
  /// signals (a second one ends the process at once) and quits the loop.
  void request_quit();
  /// Quitting from the keyboard: an exit request, as when the last window has gone.
  void quit_by_user();
  /// Whether the window's Back key may go back (keys.cpp): when may_travel allows it.
  bool may_go_back(WebKitWebView* view) const;

  // Navigation (navigation.cpp).
  /// Whether `uri` is a page of the asset origin (its scheme, any host): the application's own.
  bool is_own_page(const char* uri) const;
  /// The one rule of back and forward: never from or to the application's own pages.
  bool may_travel(WebKitWebView* view, const char* to) const;
  /// Loads `uri` into the window as the application's load, whose decision take_own_load
  /// knows: the one way to reach the asset origin's pages.
  void start_load(Window* window, const std::string& uri);
  /// Loads the window's page again after its web process died, as the application's load.
  void reload_after_crash(Window* window);
  /// The toolkit's rule for a window's navigation, before the window's filter: no page reaches
  /// the asset origin unless `by_application`; back and forward as may_travel says.
  bool may_navigate(Window* window, WebKitNavigationAction* action, const char* uri,
                    bool by_application) const;

  // Desktop notifications (permissions.cpp).
  bool may_notify(WebKitWebView* view) const;
  /// The GApplication that sends notifications, made and registered on first use; null when
  /// it cannot be.
  GApplication* notifier();
  void notification_activated(std::string_view id);
  static void on_notification_permissions(WebKitWebContext* context, gpointer self);
  static void on_notification_closed(WebKitNotification* notification, gpointer self);
  void run_service_exits();
  void window_destroyed(Window* window);
  void reap_windows();
  void finish [[noreturn]] ();

  static void serve_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_command(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer window);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer window);
  static void on_destroy(GtkWidget* widget, gpointer window);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer window);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer window);
  void place_centered(Window* window, LogicalSize inner);
  /// Connects the GTK signals that become window events (window_geometry.cpp).
  void connect_window_events(Window* window);
  /// Tells every window listener of `event`.
  void emit_window_event(const WindowEvent& event);

  AppConfig config_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  RunEventHandler handler_;
  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;

  std::vector<std::string> page_scripts_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  /// Origins granted commands at run time (command_channel.cpp), beside the configuration's.
  std::map<std::string, std::vector<std::string>, std::less<>> granted_;
  /// The first fault in the services' commands (a name added twice); fails init().
  std::optional<Error> command_error_;
  std::vector<WindowListener> window_listeners_;
  GRef<WebKitSettings> settings_;
  GRef<WebKitWebContext> context_;
  /// A view prepared ahead of time for the next window (see WindowSettings::prepare_next_view).
  GRef<WebKitWebView> spare_view_;

  /// Origins whose pages may show desktop notifications.
  std::vector<std::string> notification_origins_;
  GRef<GApplication> notifier_;
  struct ShownNotification {
    GRef<WebKitNotification> notification;
    std::string label;  ///< the window whose page showed it
  };
  /// Notifications on the desktop now, by the id they were sent with.
  std::map<std::string, ShownNotification, std::less<>> notifications_;
  unsigned notifications_sent_ = 0;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  /// Windows destroyed but not yet freed: their callbacks may still be on the stack.
  std::vector<std::unique_ptr<Window>> graveyard_;
  bool reap_pending_ = false;

  static constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
  std::vector<guint> signal_sources_;
  bool running_ = false;
  bool quitting_ = false;
  std::size_t services_initialised_ = 0;
  bool exits_run_ = false;

  TaskQueue tasks_;
};

}  // namespace qv::toolkit::gtk

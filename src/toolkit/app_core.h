// The application as every backend shares it: the windows by label with deferred destruction
// ("Callbacks and destruction" in application.h), the run lifecycle, the task queue, the
// commands, the notification origins and the origins whose servers have ended. It drives a
// Backend (backend.h) for everything the system does, and knows nothing of any windowing
// system itself.
//
// The run lifecycle. init(): the backend's preparation, the services in registration order
// (one that fails: those set up so far hear on_exit, and init fails), then the backend opens
// the display. run(): the services' on_ready, the start-up hook (an error is fatal), Ready;
// then the loop runs until the one exit path, request_quit(), ends it: the last window gone
// (or the quit key) without a veto from ExitRequested, or the system's request to end. Then,
// in this order: the display is flushed, the services' on_exit, the Exit event, the process
// ends with status 0. The fatal path (exit_fatally): no more tasks, the services' on_exit,
// the Exit event (once run() has been called), the line on standard error, status 101.
//
// Only the event-loop thread (the thread that called init) touches windows; post() is the one
// door for other threads, and every window operation refuses any other.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/backend.h"
#include "toolkit/builder.h"
#include "toolkit/command_table.h"
#include "toolkit/ended_origins.h"
#include "toolkit/service.h"
#include "toolkit/service_set.h"
#include "toolkit/task_queue.h"
#include "toolkit/window_table.h"

namespace qv::toolkit {

class AppCore final : public Application,
                      public ServiceContext,
                      public std::enable_shared_from_this<AppCore> {
 public:
  /// Made with std::make_shared (it hands out handles to itself).
  AppCore(AppConfig config, std::vector<std::unique_ptr<Service>> services, SetupHook setup,
          std::unique_ptr<Backend> backend, EarlyStartHook early_start = {});
  ~AppCore() override;

  /// Sets up the services, opens the display, calls the early-start hook and sets up the web
  /// engine. Main thread, once; it becomes the event-loop thread. When it fails, the services
  /// set up so far have had their on_exit.
  os::Status init();
  /// Runs until the exit path ends the loop, does the exit work and ends the process (0).
  [[noreturn]] void run(RunEventHandler handler);
  /// run() without the end of the process: returns once the Exit event has been delivered.
  void run_to_exit(RunEventHandler handler);

  // Application
  bool post(Task task) override;
  os::Status create_window(const WindowSettings& settings) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  os::Status navigate(std::string_view label, const url::Url& url) override;
  os::Status show(std::string_view label) override;
  os::Status hide(std::string_view label) override;
  os::Status unminimize(std::string_view label) override;
  os::Status focus(std::string_view label) override;
  os::Status present(std::string_view label, std::string_view activation_token) override;
  os::Status destroy(std::string_view label) override;
  os::Result<std::string> current_url(std::string_view label) const override;
  os::Status run_page_script(std::string_view label, std::string_view script) override;
  os::Status reload_afresh(std::string_view label, const url::Url& url) override;
  os::Status grant_command(std::string_view command, std::vector<std::string> origins) override;
  os::Status allow_notifications(std::vector<std::string> origins) override;
  os::Status end_origin(std::string_view origin) override;
  os::Status reopen_origin(std::string_view origin) override;
  os::Result<PhysicalPosition> outer_position(std::string_view label) const override;
  os::Status set_outer_position(std::string_view label, PhysicalPosition position) override;
  os::Result<PhysicalSize> inner_size(std::string_view label) const override;
  os::Status set_inner_size(std::string_view label, PhysicalSize size) override;
  os::Result<bool> is_maximized(std::string_view label) const override;
  os::Status set_maximized(std::string_view label, bool maximized) override;
  os::Result<bool> is_minimized(std::string_view label) const override;
  os::Result<bool> is_visible(std::string_view label) const override;
  os::Result<bool> is_decorated(std::string_view label) const override;
  os::Status set_decorated(std::string_view label, bool decorated) override;
  os::Result<bool> is_fullscreen(std::string_view label) const override;
  os::Status set_fullscreen(std::string_view label, bool fullscreen) override;
  os::Result<double> zoom(std::string_view label) const override;
  os::Status set_zoom(std::string_view label, double zoom) override;
  std::vector<PhysicalRect> monitors() const override;
  bool can_position_windows() const override;
  os::Status set_clipboard_text(std::string_view text) override;
  bool spend_user_activation(const CommandCall& call) override;
  std::string webview_version() const override;
  [[noreturn]] void exit_fatally(std::string_view line) override;

  // ServiceContext
  const AppConfig& config() const override { return config_; }
  void add_page_script(std::string source) override;
  void add_command(std::string name, CommandHandler handler) override;
  void add_window_listener(WindowListener listener) override;

  // For the backend.
  /// The services' page scripts, in the order they were added.
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  /// The origins whose pages may show notifications now.
  const std::vector<std::string>& notification_origins() const { return notification_origins_; }
  /// The origins whose servers have ended.
  const EndedOrigins& ended_origins() const { return ended_origins_; }

 private:
  class Window;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }
  os::Status check_thread() const;
  os::Result<Window*> find(std::string_view label) const;
  /// Refuses the application's own load of a page of an ended origin.
  os::Status check_not_ended(const url::Url& page) const;

  void start();
  /// The one way to end the loop: refuses further tasks, stops listening for the system's
  /// requests to end (a second one ends the process at once) and quits the loop.
  void request_quit();
  /// An exit request (ExitRequested) unless the run is not going or is ending already.
  void ask_to_exit();
  void window_gone(Window* window);
  void emit_window_event(const WindowEvent& event);
  void run_service_exits();

  AppConfig config_;
  ServiceSet services_;
  SetupHook setup_;
  std::unique_ptr<Backend> backend_;
  EarlyStartHook early_start_;
  RunEventHandler handler_;
  std::thread::id loop_thread_;

  std::vector<std::string> page_scripts_;
  CommandTable commands_;
  std::vector<WindowListener> window_listeners_;
  std::vector<std::string> notification_origins_;
  EndedOrigins ended_origins_;
  WindowTable<Window> windows_;

  bool running_ = false;
  bool quitting_ = false;

  TaskQueue tasks_;
};

}  // namespace qv::toolkit

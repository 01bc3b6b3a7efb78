// What a webview backend implements beneath the toolkit's core (app_core.h).
//
// The core holds every rule that does not depend on the system: the windows by label and their
// deferred destruction, the run lifecycle, the crash-reload policy, which page may call which
// command, the page background for a dark desktop. A backend brings only the system's part:
// the event loop, the display, and for each window a native window with its webview. The core
// calls a backend on the event-loop thread only, except Backend::call_later (any thread).
//
// A backend reports what happens in a window through the window's WindowHost, never by
// pointer to the core's tables: a window that has been destroyed reports nothing more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"
#include "toolkit/application.h"
#include "toolkit/first_frame.h"
#include "toolkit/service.h"
#include "toolkit/window_settings.h"
#include "url/url.h"

namespace qv::toolkit {

class AppCore;

/// When a call queued with Backend::call_later runs, against the rest of the loop's work.
enum class LoopSlot {
  First,           ///< before anything else the loop has waiting (the start of the run)
  AfterCallbacks,  ///< once the callbacks running now have returned, before input and painting
  Background,      ///< after painting and input, so that a busy queue cannot freeze the windows
};

/// What a page reads when it asks whether it has a permission (navigator.permissions.query).
enum class PermissionAnswer {
  Granted,
  Denied,
  EnginesOwn,  ///< the engine's own answer, as without the application
};

/// The core's end of one window, handed to the native window when it is made. Its calls run
/// the window's callbacks (listeners, filter, handlers), any of which may destroy any window,
/// this one included; the host and its native window stay alive until the backend's current
/// callback has returned. Event-loop thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual const std::string& label() const = 0;
  /// Tells the window listeners. Ignored once the window has been destroyed.
  virtual void report(WindowEventKind kind) = 0;
  virtual void report_moved(PhysicalPosition position) = 0;
  virtual void report_resized(PhysicalSize size) = 0;
  virtual void report_zoom(double zoom) = 0;
  /// The native window went by itself (the window manager's close went through).
  virtual void native_destroyed() = 0;
  /// The webview's web process died: the core reloads the page or tells the application.
  virtual void web_process_gone() = 0;
  /// A page finished loading (every time): the core may ask for a view for the next window.
  virtual void page_loaded() = 0;

  /// Whether the window may load `navigation` (asked for every navigation the backend's own
  /// rules let through, back, forward and reloads included): never a page of an ended origin
  /// (Application::end_origin), and otherwise what the window's filter says, if it has one.
  virtual bool navigation_allowed(const Navigation& navigation) = 0;
  /// The user pressed a mouse button or a key in the window's page (or an assistive
  /// technology pressed an element of it): a new user activation.
  virtual void user_activated() = 0;
  /// A page asked for a new window (always refused; the handler may open it elsewhere, once
  /// per user activation). `by_user`: the engine counts the request as the user's.
  virtual void new_window_requested(const url::Url& url, bool by_user) = 0;
  /// Why the page-to-host `call` is refused (its page may not call it, or it is no command),
  /// or nothing: then run_command() runs it.
  virtual std::optional<std::string> command_refusal(const CommandCall& call) const = 0;
  virtual void run_command(const CommandCall& call, CommandResponder responder) = 0;
  /// Whether the page at `page_uri` (the address the view reports) may show notifications.
  virtual bool may_notify(const char* page_uri) const = 0;
  /// How a page's query of the permission `name` (as the Permissions API names it:
  /// "notifications", "camera", ...) is answered, for a page of `origin_uri`.
  virtual PermissionAnswer permission_answer(std::string_view name,
                                             const char* origin_uri) const = 0;
  /// The user's quit key: an exit request, as when the last window has gone.
  virtual void quit_by_user() = 0;
};

/// One window of the backend: a native top-level window with its webview. Made by
/// Backend::make_window; owned by the core. Event-loop thread only. Geometry in physical
/// pixels; the core has checked the arguments against the rules of application.h already.
class NativeWindow {
 public:
  /// Takes the native window down if it still exists. Never runs inside one of the window's
  /// own callbacks.
  virtual ~NativeWindow() = default;

  /// The core has forgotten the window: its callbacks must reach the host no more.
  virtual void detach() = 0;
  /// The application's load of `uri` (the only way to the asset origin's pages).
  virtual void load(const std::string& uri) = 0;
  /// Loads the page again after its web process died, as the application's load.
  virtual void reload_after_crash() = 0;
  /// Makes the native window exist, still hidden, so that Ready listeners can place it.
  virtual void realize() = 0;
  /// Shows the window for the first time, with its webview.
  virtual void show_first() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void present(std::string_view activation_token) = 0;
  /// The address the webview reports now, if any.
  virtual std::optional<std::string> current_url() const = 0;
  /// Starts `script` in the page shown now, in the page's script world; its result and errors
  /// are dropped. False when the backend has no way to run it (the default, for a backend
  /// that does not offer it yet).
  virtual bool run_script(std::string_view script) {
    (void)script;
    return false;
  }

  virtual PhysicalPosition outer_position() const = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual void set_inner_size(PhysicalSize size) = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_decorated() const = 0;
  virtual void set_decorated(bool decorated) = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual double zoom() const = 0;
  virtual void set_zoom(double zoom) = 0;
};

/// How a window looks before its page paints, as the core decided it.
struct WindowLook {
  std::optional<Rgb> background;
  /// The design the window draws itself until its page has painted (it asked for one and the
  /// application has one), or null. Lives as long as the core.
  const FirstFrameDesign* first_frame = nullptr;
  /// Which of the design's colours: the desktop's choice, as prefers_dark() answered it.
  bool dark = false;
};

class Backend {
 public:
  virtual ~Backend() = default;

  /// Before the services' init, on the main thread, before any other thread exists: what the
  /// process must set first (environment, program and application names).
  virtual void prepare(const AppConfig& config) = 0;
  /// After the services' init: opens the display (and whatever the process's event loop needs
  /// before tasks can reach it). Fails without a display. Starts no web engine.
  virtual os::Status open_display() = 0;
  /// After open_display(): sets up the web engine (storage, asset scheme, downloads,
  /// notifications). `core` outlives the backend. Fails with storage that cannot be made
  /// private, or without an engine.
  virtual os::Status open(AppCore& core) = 0;

  /// Any thread. Calls `work` once from the event loop itself (no other callback on the
  /// stack), in `slot`, and again each time it returns true.
  virtual void call_later(LoopSlot slot, std::function<bool()> work) = 0;
  /// Runs the event loop until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  /// Calls `quit` when the system asks the process to end (a logout, `kill`).
  virtual void listen_for_quit(std::function<void()> quit) = 0;
  /// Stops listening: from now on such a request ends the process at once, the system's way.
  virtual void stop_listening_for_quit() = 0;
  /// Hands what is queued for the display to it: the loop has ended and will not.
  virtual void flush() = 0;
  /// The process ends next (the exit work is done, or the start failed fatally): lets go of
  /// the web engine in order, for an engine whose own processes outlive a host that just
  /// ends. Event-loop thread; the loop does not run again.
  virtual void release_engine() {}

  /// Whether the desktop prefers dark colours.
  virtual bool prefers_dark() const = 0;
  /// Builds the window, hidden, with its webview (the prepared one if there is one), wired to
  /// `host`, which outlives it. Loads nothing yet.
  virtual os::Result<std::unique_ptr<NativeWindow>> make_window(const WindowSettings& settings,
                                                                const WindowLook& look,
                                                                WindowHost& host) = 0;
  /// Whether a view made ahead of time waits for the next window.
  virtual bool has_prepared_view() const = 0;
  /// Makes a view (and starts its web process) for the next window, in the background.
  virtual void prepare_view() = 0;

  virtual std::vector<PhysicalRect> monitors() const = 0;
  virtual bool can_position_windows() const = 0;

  /// Puts `text` (valid UTF-8) on the desktop's clipboard as plain text, in place of what was
  /// there; where the desktop has a clipboard keeper, hands it over so that the text stays
  /// after this process ends. Fails when the clipboard cannot be taken.
  virtual os::Status set_clipboard_text(std::string_view text) = 0;
  /// Writes `line` to the log at debug level (GLib's debug messages, the system's debugger
  /// output), for whoever runs the program to watch what it drops.
  virtual void debug_log(std::string_view line) = 0;
  /// The webview engine's name and the version of the engine this process runs (not the one it
  /// was built against), as "WebKitGTK 2.50.1" or "WebView2 131.0.2903.70". Any thread.
  virtual std::string webview_version() const = 0;
};

/// The backend this build has (defined by it).
std::unique_ptr<Backend> make_backend();

}  // namespace qv::toolkit

// The running application as the code above the toolkit sees it.
//
// An AppHandle is a shared pointer to an Application: cheap to copy and safe to copy and keep
// on any thread. The real one is made by Builder::build (gtk backend); tests use a recording
// fake. Windows are reached by label only, never by pointer, so a handle held by another thread
// can never touch a window that has gone.
//
// Callbacks and destruction. Every callback the toolkit runs for a window (navigation filter,
// new-window handler, web-process failure handler, window listeners, command handlers) may
// destroy any window, its own included. destroy() takes the window off the label table at
// once (has_window() is false when it returns, and the label may be used again); the toolkit
// frees the window's own state only after the callback that is running has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"
#include "toolkit/window_settings.h"
#include "url/url.h"

namespace qv::toolkit {

struct CommandCall;  // service.h

/// Physical pixels, screen coordinates (the top-left of the virtual screen is 0, 0).
struct PhysicalPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

/// Physical pixels.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

/// A monitor's rectangle in physical pixels, screen coordinates.
struct PhysicalRect {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

class Application {
 public:
  /// A unit of work for the event-loop thread.
  using Task = std::function<void()>;

  virtual ~Application() = default;

  // --- Any thread ------------------------------------------------------------------------

  /// Queues `task` to run once on the event-loop thread, after every task posted before it.
  /// Tasks run in batches between which the loop paints and handles input, so a task that
  /// posts itself again cannot freeze the windows. From the moment the application has been
  /// asked to quit, returns false and destroys the task on the calling thread; tasks accepted
  /// before but not yet run are destroyed unrun then. Nothing is destroyed under a lock of the
  /// toolkit, so a task's destructor may post.
  virtual bool post(Task task) = 0;

  // --- Event-loop thread only ------------------------------------------------------------
  // Called from another thread, each of these fails with an Error and changes nothing.

  /// Builds and shows a window. Fails when a window with that label exists or the webview
  /// cannot be made. Window listeners hear WindowEventKind::Ready before the window is first
  /// shown.
  virtual os::Status create_window(const WindowSettings& settings) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  /// The labels of the windows that exist now, in no particular order.
  virtual std::vector<std::string> window_labels() const = 0;
  /// Points the window's webview at `url`.
  virtual os::Status navigate(std::string_view label, const url::Url& url) = 0;
  virtual os::Status show(std::string_view label) = 0;
  virtual os::Status hide(std::string_view label) = 0;
  virtual os::Status unminimize(std::string_view label) = 0;
  /// Brings the window forward and gives it the keyboard focus.
  virtual os::Status focus(std::string_view label) = 0;
  /// Like focus(), with the startup-notification / activation token of the launch that asked
  /// for it (empty when there is none), so that the window manager lets the window take focus.
  virtual os::Status present(std::string_view label, std::string_view activation_token) = 0;
  /// Destroys the window; nothing can veto it. See "Callbacks and destruction" above.
  virtual os::Status destroy(std::string_view label) = 0;
  /// The address the window's webview reports now.
  virtual os::Result<std::string> current_url(std::string_view label) const = 0;
  /// Runs `script` in the page the window shows now, in the page's own script world, without
  /// waiting for it to finish and without its result. For the application's own pages only:
  /// the caller checks the page's address first, and hands any text as a string literal.
  /// Fails when there is no such window or the backend cannot run scripts.
  virtual os::Status run_page_script(std::string_view label, std::string_view script) = 0;
  /// Points the window's webview at `url` as navigate() does, and starts the window's count of
  /// web-process failures afresh: the next failure reloads the page again, however soon it
  /// comes (WindowSettings::web_process_failed).
  virtual os::Status reload_afresh(std::string_view label, const url::Url& url) = 0;

  /// Lets pages of `origins` ("scheme://host[:port]") call the page-to-host command `command`
  /// besides the origins that the configuration names for it, in place of what an earlier
  /// call granted it (an empty list takes the grant back). For origins known only while the
  /// application runs, such as a local server's address. Calls are judged against the grant
  /// in force when they arrive.
  virtual os::Status grant_command(std::string_view command, std::vector<std::string> origins) = 0;

  /// Lets pages of `origins` ("scheme://host[:port]") show desktop notifications, in place of
  /// what an earlier call granted (an empty list takes it back). Every other permission a page
  /// asks for (camera, microphone, location, ...) is refused, and so are notifications of any
  /// other origin, all without asking the user.
  virtual os::Status allow_notifications(std::vector<std::string> origins) = 0;

  /// The server behind `origin` ("scheme://host[:port]") has ended: whatever answers at its
  /// address from now on is not that server. From now on no window shows a page of it,
  /// whatever starts the navigation: a link, a script or the history API, back and forward
  /// (from the engine's page cache too), a reload, a frame, or the application itself
  /// (navigate, reload_afresh and create_window then fail). A page of it that a window still
  /// shows gets nothing whatever was granted to it: no command, no notification, no
  /// permission, and a permission query reads "denied" (Notification.permission reads what the
  /// engine remembers for that page until the page goes: gtk/permissions.cpp says why). Fails
  /// for text that names no server.
  virtual os::Status end_origin(std::string_view origin) = 0;
  /// A server of the application's answers at `origin` again (a later one at the same
  /// address): its pages may be shown again. Fails as end_origin.
  virtual os::Status reopen_origin(std::string_view origin) = 0;

  // Geometry and state, in physical pixels. The outer position is the frame's top-left.
  virtual os::Result<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual os::Status set_outer_position(std::string_view label, PhysicalPosition position) = 0;
  virtual os::Result<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual os::Status set_inner_size(std::string_view label, PhysicalSize size) = 0;
  virtual os::Result<bool> is_maximized(std::string_view label) const = 0;
  virtual os::Status set_maximized(std::string_view label, bool maximized) = 0;
  virtual os::Result<bool> is_minimized(std::string_view label) const = 0;
  virtual os::Result<bool> is_visible(std::string_view label) const = 0;
  virtual os::Result<bool> is_decorated(std::string_view label) const = 0;
  virtual os::Status set_decorated(std::string_view label, bool decorated) = 0;
  virtual os::Result<bool> is_fullscreen(std::string_view label) const = 0;
  virtual os::Status set_fullscreen(std::string_view label, bool fullscreen) = 0;
  /// The page zoom, 1.0 for 100 %. set_zoom refuses a level outside toolkit/zoom.h's range.
  virtual os::Result<double> zoom(std::string_view label) const = 0;
  virtual os::Status set_zoom(std::string_view label, double zoom) = 0;
  /// The connected monitors.
  virtual std::vector<PhysicalRect> monitors() const = 0;
  /// Puts `text` (UTF-8) on the desktop's clipboard as plain text, in place of what was there.
  /// Refuses text that is not valid UTF-8 or holds a NUL, which every reader of the clipboard
  /// would take for its end.
  virtual os::Status set_clipboard_text(std::string_view text) = 0;
  /// For a command that hands an address to the desktop (the open request), from its handler:
  /// whether `call` may, by the rule of toolkit/user_activation.h. True for the first such call
  /// or new-window request after a click or key press in the window's page, when the engine
  /// counts it as the user's (CommandCall::by_user); false for every other, whose drop is
  /// logged at debug level.
  virtual bool spend_user_activation(const CommandCall& call) = 0;
  /// The webview's name and version, as "WebKitGTK 2.50.1". Any thread.
  virtual std::string webview_version() const = 0;
  /// False where the windowing system does not let a client place its windows (Wayland):
  /// set_outer_position then fails and outer_position reports 0, 0.
  virtual bool can_position_windows() const = 0;

  /// Ends the process at once after a failure on the start path: runs every service's
  /// on_exit, then (once the application runs) the run-event handler's Exit event, writes
  /// `line` and a line feed to standard error, and exits with status 101.
  /// Event-loop thread (or the main thread before the loop runs).
  [[noreturn]] virtual void exit_fatally(std::string_view line) = 0;
};

using AppHandle = std::shared_ptr<Application>;

}  // namespace qv::toolkit

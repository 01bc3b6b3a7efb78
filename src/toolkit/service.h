// Plug-in services: the parts of the toolkit that an application chooses (a URL opener, a
// window-state store, a single-instance guard). They are registered on the Builder, initialised
// in registration order while the application is built, and told of run events before the
// application's own handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os/result.h"
#include "toolkit/app_config.h"
#include "toolkit/application.h"
#include "url/url.h"

namespace qv::toolkit {

/// One call of a page-to-host command that passed the permission check. Valid only while the
/// handler runs: a handler that answers later copies what it needs.
struct CommandCall {
  std::string_view command;
  /// The call's argument as JSON text ("null" when the page gave none).
  std::string_view args_json;
  /// The address of the document that sent the call, as that document itself read it.
  const url::Url& page;
  /// The label of the window whose page sent the call (set by the core; backends leave it).
  std::string_view window = {};
  /// Whether the page had the user's activation when it sent the call (a click or key press
  /// moments before), as the engine tells the toolkit's own script; false where the backend
  /// cannot tell.
  bool by_user = false;
};

/// The answer to a page: a JSON value that resolves its promise, or an error that rejects it.
struct CommandReply {
  bool ok = true;
  std::string json_or_message = "null";

  static CommandReply value(std::string json) { return {true, std::move(json)}; }
  static CommandReply error(std::string message) { return {false, std::move(message)}; }
};

/// Where the answer to one call goes. Copies share the call; the first answer is sent and
/// later ones are ignored. A handler answers at once, or keeps a copy and answers later.
/// Answer on the event-loop thread: from any other thread `send` refuses (returns false), so
/// a worker posts a task that answers. A call whose last copy goes unanswered is rejected
/// with "the command gave no answer"; a copy may be dropped on any thread.
class CommandResponder {
 public:
  /// The backend's end of one call.
  class Target {
   public:
    virtual ~Target() = default;
    /// Sends `reply` if nothing was sent yet and the caller is on the event-loop thread;
    /// returns whether it was sent.
    virtual bool send(const CommandReply& reply) = 0;
  };

  explicit CommandResponder(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  bool send(const CommandReply& reply) const { return target_ && target_->send(reply); }
  bool resolve(std::string json) const { return send(CommandReply::value(std::move(json))); }
  bool reject(std::string message) const { return send(CommandReply::error(std::move(message))); }

 private:
  std::shared_ptr<Target> target_;
};

enum class WindowEventKind {
  Ready,           ///< built, not yet shown: the moment to give it a saved state back
  Moved,           ///< the outer position changed (`position`)
  Resized,         ///< the inner size changed (`size`)
  CloseRequested,  ///< the user or the window manager asked to close it; it still exists
  StateChanged,    ///< maximised, minimised, full-screen or visibility changed
  ZoomChanged,     ///< the page zoom changed (`zoom`)
  Destroyed,       ///< gone; the label is free again
};

struct WindowEvent {
  std::string_view label;
  WindowEventKind kind;
  PhysicalPosition position;  ///< Moved only
  PhysicalSize size;          ///< Resized only
  double zoom = 1.0;          ///< ZoomChanged only
};

/// Runs on the event-loop thread, for every window, in the order the listeners were added.
using WindowListener = std::function<void(const AppHandle& app, const WindowEvent& event)>;

/// Runs on the event-loop thread; answers through `reply`, now or later.
using CommandHandler =
    std::function<void(const AppHandle& app, const CommandCall& call, CommandResponder reply)>;

/// What a service may add to the application while it is built.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  virtual const AppConfig& config() const = 0;
  /// A script injected into the top frame of every page of every window, at document start,
  /// after the toolkit's own. These scripts run in a script world of their own: they share
  /// the page's document but none of the page's script globals, so the page can neither see
  /// nor change them. Only they can call commands, with `__QV__.invoke(name, args)`, which
  /// returns a promise; the host judges each call by the origin of the document it came from.
  virtual void add_page_script(std::string source) = 0;
  /// Answers calls of `name` from pages whose origin the configuration permits for it, or
  /// Application::grant_command granted it. A second command of the same name fails the
  /// application's build.
  virtual void add_command(std::string name, CommandHandler handler) = 0;
  /// Hears the events of every window from its creation on.
  virtual void add_window_listener(WindowListener listener) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  /// While the application is built, on the main thread, before the display is opened (so
  /// nothing of GTK or WebKit may be used here). An error fails the build. A service may also
  /// end the process here (a second copy that handed over).
  virtual os::Status init(ServiceContext& context) = 0;
  /// The event loop is ready, before the start-up hook.
  virtual void on_ready(const AppHandle&) {}
  /// The final exit event, before the application's own handler; windows still exist.
  virtual void on_exit(const AppHandle&) {}
};

}  // namespace qv::toolkit

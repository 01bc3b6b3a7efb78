// Plug-in services: the parts of the toolkit that an application chooses (a URL opener, a
// window-state store, a single-instance guard). They are registered on the Builder, initialised
// in registration order while the application is built, and told of run events before the
// application's own handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "toolkit/app_config.h"
#include "toolkit/application.h"
#include "toolkit/result.h"
#include "url/url.h"

namespace qv::toolkit {

/// One call of a page-to-host command that passed the permission check.
struct CommandCall {
  std::string_view command;
  /// The call's argument as JSON text ("null" when the page gave none).
  std::string_view args_json;
  /// The address of the calling page.
  const url::Url& page;
};

/// The answer to a page: a JSON value that resolves its promise, or an error that rejects it.
struct CommandReply {
  bool ok = true;
  std::string json_or_message = "null";

  static CommandReply value(std::string json) { return {true, std::move(json)}; }
  static CommandReply error(std::string message) { return {false, std::move(message)}; }
};

enum class WindowEventKind {
  Ready,           ///< built, not yet shown: the moment to give it a saved state back
  Moved,           ///< the outer position changed (`position`)
  Resized,         ///< the inner size changed (`size`)
  CloseRequested,  ///< the user or the window manager asked to close it; it still exists
  StateChanged,    ///< maximised, minimised, full-screen or visibility changed
  Destroyed,       ///< gone; the label is free again
};

struct WindowEvent {
  std::string_view label;
  WindowEventKind kind;
  PhysicalPosition position;  ///< Moved only
  PhysicalSize size;          ///< Resized only
};

/// Runs on the event-loop thread, for every window, in the order the listeners were added.
using WindowListener = std::function<void(const AppHandle& app, const WindowEvent& event)>;

/// Runs on the event-loop thread.
using CommandHandler = std::function<CommandReply(const AppHandle& app, const CommandCall& call)>;

/// What a service may add to the application while it is built.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  virtual const AppConfig& config() const = 0;
  /// A script injected into the top frame of every page of every window, at document start,
  /// after the toolkit's own. Pages call commands with `window.__QV__.invoke(name, args)`.
  virtual void add_page_script(std::string source) = 0;
  /// Answers calls of `name` from pages whose origin the configuration permits for it.
  virtual void add_command(std::string name, CommandHandler handler) = 0;
  /// Hears the events of every window from its creation on.
  virtual void add_window_listener(WindowListener listener) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  /// While the application is built, on the main thread. An error fails the build. A service
  /// may also end the process here (a second copy that handed over).
  virtual Status init(ServiceContext& context) = 0;
  /// The event loop is ready, before the start-up hook.
  virtual void on_ready(const AppHandle&) {}
  /// The final exit event, before the application's own handler; windows still exist.
  virtual void on_exit(const AppHandle&) {}
};

}  // namespace qv::toolkit

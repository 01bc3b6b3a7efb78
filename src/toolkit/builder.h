// Assembling and running the application.
//
//   auto app = Builder().service(...).service(...).setup(hook).build(config);
//   app->run(handler);  // never returns
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "os/result.h"
#include "toolkit/app_config.h"
#include "toolkit/application.h"
#include "toolkit/service.h"

namespace qv::toolkit {

enum class RunEventKind {
  Ready,          ///< the loop runs; the start-up hook has been called
  ExitRequested,  ///< the last window has gone; set `prevent_exit` to keep running
  Exit,           ///< final: the loop has ended; services have seen it already
};

struct RunEvent {
  RunEventKind kind;
  bool prevent_exit = false;  ///< ExitRequested only
};

/// Called on the event-loop thread for every run event.
using RunEventHandler = std::function<void(const AppHandle& app, RunEvent& event)>;

/// Called once on the event-loop thread when the loop is ready. An error is fatal: the
/// services' on_exit run, the process writes "<product name> failed to start: <error>" on
/// standard error and ends with kFatalExitStatus.
using SetupHook = std::function<os::Status(const AppHandle& app)>;

inline constexpr int kFatalExitStatus = 101;

/// Where every fatal exit ends: writes `line` and a line feed to standard error and ends the
/// process with kFatalExitStatus, without running destructors. Application::exit_fatally runs
/// the services' exit first; a failed Builder::build has run it already.
[[noreturn]] void fatal_exit(std::string_view line);

/// A built application, not yet running. Main thread only.
class BuiltApp {
 public:
  virtual ~BuiltApp() = default;
  virtual AppHandle handle() const = 0;
  /// Runs the event loop until the last window has gone and the exit was not prevented, then
  /// delivers the final exit event and ends the process with status 0.
  [[noreturn]] virtual void run(RunEventHandler handler) = 0;
};

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  /// Initialises the display and the services (in registration order). Main thread only.
  /// When it fails, the services set up so far have had their on_exit.
  os::Result<std::unique_ptr<BuiltApp>> build(AppConfig config);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
};

}  // namespace qv::toolkit

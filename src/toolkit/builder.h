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
  Exit,           ///< final: the loop has ended, or the start failed fatally (exit_fatally);
                  ///< services have seen it already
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

/// Called once on the main thread during build(), before the event loop exists: once the
/// services have answered (a second copy has ended in their init, and never gets here) and the
/// display is open, before the web engine is set up, so that work started here runs beside the
/// engine's start-up. From here on `app->post` takes tasks (they run once the loop runs); no
/// window exists yet. The rest of build() may still fail: whatever the hook started is then
/// the caller's to stop before it ends the process.
using EarlyStartHook = std::function<void(const AppHandle& app)>;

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
  Builder& early_start(EarlyStartHook hook);
  /// Initialises the display and the services (in registration order). Main thread only.
  /// When it fails, the services set up so far have had their on_exit.
  os::Result<std::unique_ptr<BuiltApp>> build(AppConfig config);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  EarlyStartHook early_start_;
};

}  // namespace qv::toolkit

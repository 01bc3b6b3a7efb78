// The page-to-host commands the services added, the origins granted them while the
// application runs, and the judgement of each call. Event-loop thread (add: the main thread
// while the application is built).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"
#include "toolkit/app_config.h"
#include "toolkit/service.h"

namespace qv::toolkit {

class CommandTable {
 public:
  /// Adds `name`. A second command of one name is a fault (fault() says which); the first stays.
  void add(std::string name, CommandHandler handler);
  /// The first fault of add(), which fails the application's build.
  const std::optional<os::Error>& fault() const { return fault_; }

  /// Replaces the origins granted `command` at run time (empty: none).
  void grant(std::string_view command, std::vector<std::string> origins);

  /// Why `call` is refused: its command is neither permitted to the page's origin by
  /// `permissions` (the configuration's) nor granted to it, or is no command at all. Nothing
  /// when it may run.
  std::optional<std::string> refusal(std::span<const CommandPermission> permissions,
                                     const CommandCall& call) const;
  /// Runs the handler of a call that refusal() let through.
  void run(const AppHandle& app, const CommandCall& call, CommandResponder responder) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  std::map<std::string, std::vector<std::string>, std::less<>> granted_;
  std::optional<os::Error> fault_;
};

}  // namespace qv::toolkit

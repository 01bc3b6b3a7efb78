#include "toolkit/command_table.h"

#include <algorithm>
#include <utility>

#include "toolkit/command_origin.h"

namespace qv::toolkit {

void CommandTable::add(std::string name, CommandHandler handler) {
  if (handlers_.find(name) != handlers_.end()) {
    // Two services answering one name would have the later silently replace the earlier.
    if (!fault_) fault_ = os::Error{"the command \"" + name + "\" is added twice"};
    return;
  }
  handlers_.emplace(std::move(name), std::move(handler));
}

void CommandTable::grant(std::string_view command, std::vector<std::string> origins) {
  auto it = granted_.find(command);
  if (it == granted_.end()) {
    granted_.emplace(std::string(command), std::move(origins));
  } else {
    it->second = std::move(origins);
  }
}

std::optional<std::string> CommandTable::refusal(std::span<const CommandPermission> permissions,
                                                 const CommandCall& call) const {
  const std::string origin = command_origin(call.page);
  auto granted = granted_.find(call.command);
  const bool permitted =
      command_permitted(permissions, call.command, origin) ||
      (granted != granted_.end() &&
       std::find(granted->second.begin(), granted->second.end(), origin) != granted->second.end());
  const std::string command(call.command);
  if (!permitted) return "command " + command + " is not allowed from " + origin;
  if (handlers_.find(call.command) == handlers_.end()) return "unknown command " + command;
  return std::nullopt;
}

void CommandTable::run(const AppHandle& app, const CommandCall& call,
                       CommandResponder responder) const {
  auto handler = handlers_.find(call.command);
  if (handler == handlers_.end()) return;
  // A copy of the handler: the handler may destroy windows, never the command table, but a
  // copy costs little and keeps the callee alive whatever it does.
  const CommandHandler handle = handler->second;
  handle(app, call, std::move(responder));
}

}  // namespace qv::toolkit

// The Notices a run ends with, as the page gets their JSON: what the supervisor tests expect.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace qv::testing {

/// A Notice as the supervisor forms it.
inline nlohmann::json notice(std::string title, std::string body,
                             std::optional<std::string> log = std::nullopt) {
  nlohmann::json n{{"title", std::move(title)}, {"body", std::move(body)}};
  if (log) n["log"] = *log;
  return n;
}

/// The body of the Notice for an agents server that ended with `status`.
inline std::string exited(const std::string& status) {
  return "The Loomery exited (" + status + "). Quit and open the app again to restart it.";
}

}  // namespace qv::testing

// The Notices a recording fake was made to show, read back from its navigations.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::testing {

inline std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// The Notices shown, as (window, JSON) pairs, from calls "navigate <window> <url>#error=...".
inline std::vector<std::pair<std::string, nlohmann::json>> notices_in(
    const std::vector<std::string>& calls) {
  std::vector<std::pair<std::string, nlohmann::json>> found;
  for (const auto& call : calls) {
    const auto marker = call.find("#error=");
    if (call.rfind("navigate ", 0) != 0 || marker == std::string::npos) continue;
    const std::string label = call.substr(9, call.find(' ', 9) - 9);
    found.emplace_back(label, nlohmann::json::parse(percent_decode(call.substr(marker + 7))));
  }
  return found;
}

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

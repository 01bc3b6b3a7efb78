#include "text/script_string.h"

#include <nlohmann/json.hpp>

namespace qv::text {

std::string script_string(std::string_view text) {
  // ASCII only: every line terminator and every character outside ASCII escaped. The handler
  // replaces each maximal invalid subsequence, as to_utf8_lossy does.
  const std::string ascii = nlohmann::json(std::string(text))
                                .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // In that output `<`, `>` and `&` are only ever the characters themselves.
  std::string out;
  out.reserve(ascii.size());
  for (char c : ascii) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace qv::text

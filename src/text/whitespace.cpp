#include "text/whitespace.h"

#include "text/utf8.h"

namespace qv::text {

std::string_view trim_white_space(std::string_view s) noexcept {
  // Leading: decode forwards.
  while (!s.empty()) {
    char32_t c;
    const std::size_t n = decode_one(s, c);
    if (n == 0 || !is_white_space(c)) break;
    s.remove_prefix(n);
  }
  // Trailing: from the start of the last sequence.
  while (!s.empty()) {
    const std::size_t start = character_boundary(s, s.size() - 1);
    char32_t c;
    const std::size_t n = decode_one(s.substr(start), c);
    if (n != s.size() - start || !is_white_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace qv::text

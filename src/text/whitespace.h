// The Unicode White_Space property and trimming by it.
#pragma once

#include <string_view>

namespace qv::text {

/// True for the 25 code points of the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

/// `utf8` without White_Space at either end. `utf8` must be valid UTF-8; the result is a view
/// into it.
std::string_view trim_white_space(std::string_view utf8) noexcept;

}  // namespace qv::text

// Small ASCII classifications the parser and the host code share. Each takes an int so that
// the parser's end-of-input marker (-1) is simply "none of these".
#pragma once

#include <string_view>

namespace qv::url::detail {

constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(int c) noexcept {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}
constexpr bool is_scheme_code_point(int c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

/// "C:" or "C|": what file URLs take for a drive rather than a host or a plain segment.
constexpr bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
constexpr bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

/// "." and "..", also when their dots are percent-encoded.
constexpr bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || s == "%2e" || s == "%2E";
}
constexpr bool is_double_dot_segment(std::string_view s) noexcept {
  const auto dot = [](std::string_view t) { return t == "." || t == "%2e" || t == "%2E"; };
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && dot(s.substr(1))) || (s[3] == '.' && dot(s.substr(0, 3)));
    case 6:
      return dot(s.substr(0, 3)) && dot(s.substr(3));
    default:
      return false;
  }
}

}  // namespace qv::url::detail

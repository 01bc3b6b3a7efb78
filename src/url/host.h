// Host parsing: domains (through IDNA), IPv4 in all its historical forms, IPv6 and the opaque
// hosts of non-special schemes. Results come back already serialised, the form a Url keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::url::detail {

/// The host parser. `input` is the host as written in the URL (UTF-8, still percent-encoded);
/// `is_opaque` is true for non-special schemes. Returns the serialised host ("[::1]",
/// "192.0.2.1", "xn--nxasmq6b", an opaque host as is), or nullopt when it is not a valid host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

/// Domain to ASCII with beStrict false: an all-ASCII domain is lowercased, any other goes
/// through UTS #46 ToASCII (see uts46.h); then the forbidden domain code point check.
/// `domain` is UTF-8. Returns nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

/// Forbidden host code points: these never appear in any host.
constexpr bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

/// Forbidden domain code points: the forbidden host code points, C0 controls, "%" and DEL.
constexpr bool is_forbidden_domain_code_point(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

}  // namespace qv::url::detail

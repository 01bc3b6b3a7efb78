// UTS #46 ToASCII as the URL parser uses it for domains that are not all ASCII. The one place
// where the URL layer meets Unicode's IDNA tables: each platform puts its own ICU behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::url::detail {

/// ToASCII of `domain` (UTF-8) with Transitional_Processing, UseSTD3ASCIIRules, CheckHyphens
/// and VerifyDnsLength false and CheckBidi and CheckJoiners true. Returns nullopt when a check
/// fails, the input is not UTF-8, or the platform has no IDNA implementation. The forbidden
/// domain code point check is the caller's.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

/// ICU's UIDNA options and error bits, spelt out so that a platform that loads ICU at run
/// time (without its headers) passes the same values. They are part of ICU's stable C ABI.
namespace icu_idna {
inline constexpr std::uint32_t kCheckBidi = 4;                  // UIDNA_CHECK_BIDI
inline constexpr std::uint32_t kCheckContextJ = 8;              // UIDNA_CHECK_CONTEXTJ
inline constexpr std::uint32_t kNontransitionalToAscii = 0x10;  // UIDNA_NONTRANSITIONAL_TO_ASCII
inline constexpr std::uint32_t kOptions = kNontransitionalToAscii | kCheckBidi | kCheckContextJ;

// The errors that CheckHyphens and VerifyDnsLength would report; both are off, and ICU has no
// option to turn them off, so they are ignored: EMPTY_LABEL, LABEL_TOO_LONG,
// DOMAIN_NAME_TOO_LONG, LEADING_HYPHEN, TRAILING_HYPHEN, HYPHEN_3_4.
inline constexpr std::uint32_t kIgnoredErrors = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;
}  // namespace icu_idna

}  // namespace qv::url::detail

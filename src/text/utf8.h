// UTF-8 checks and conversions used wherever outside text (environment values, a child's
// output, file names) must be shown or compared as Unicode.
//
// All functions are pure, thread-safe and never throw (other than std::bad_alloc).
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

/// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

/// `bytes` as well-formed UTF-8: each maximal invalid subsequence becomes U+FFFD, the way the
/// WHATWG UTF-8 decoder replaces them (a lone 0xFF gives one U+FFFD; "\xE2\x82" gives one).
std::string to_utf8_lossy(std::string_view bytes);

/// The UTF-16 form of `utf8`, lossy in the same way as `to_utf8_lossy`.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);

/// The UTF-8 form of `utf16`; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view utf16);

/// Decodes one scalar value at the start of `bytes`.
/// Returns the number of bytes of the well-formed sequence, or 0 when `bytes` is empty or does
/// not start with one; `code_point` is set only on success.
std::size_t decode_one(std::string_view bytes, char32_t& code_point) noexcept;

/// Where `bytes` may be cut at or before `at` (at most its size) without splitting a
/// character: `at` itself, unless a multi-byte sequence begins up to three bytes before `at`
/// and goes on past it (byte `at` is one of its continuation bytes, or `at` is the end and the
/// sequence is unfinished there: the rest may come later); then where that sequence begins.
/// A byte that starts no sequence is a character of its own.
std::size_t character_boundary(std::string_view bytes, std::size_t at) noexcept;

/// Appends the UTF-8 form of `code_point` (which must be a scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qv::text

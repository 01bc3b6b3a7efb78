// Percent-encoding and -decoding of UTF-8 bytes with the WHATWG URL Standard's encode sets.
//
// Every set holds all bytes of 0x80 and above, so encoding a UTF-8 string byte by byte is the
// same as encoding it code point by code point: a non-ASCII scalar value always comes out as
// the percent-encoded bytes of its UTF-8 form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::url::detail {

/// A set of bytes to percent-encode, one bit per byte value.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char b) const noexcept {
    return (bits_[b >> 6] >> (b & 63)) & 1U;
  }
  constexpr bool contains(char c) const noexcept { return contains(static_cast<unsigned char>(c)); }

  /// The C0 control set: bytes 0x00-0x1F and everything above 0x7E.
  static constexpr EncodeSet c0_control() noexcept {
    EncodeSet s;
    for (unsigned b = 0; b < 0x20; ++b) s.add(b);
    for (unsigned b = 0x7F; b < 0x100; ++b) s.add(b);
    return s;
  }
  /// Every byte but RFC 3986's unreserved ones (A-Z a-z 0-9 - . _ ~): what is left can stand
  /// in any part of an address and means the same to every reader.
  static constexpr EncodeSet all_but_unreserved() noexcept {
    EncodeSet s;
    for (unsigned b = 0; b < 0x100; ++b) {
      const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                              (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                              b == '~';
      if (!unreserved) s.add(b);
    }
    return s;
  }
  constexpr EncodeSet with(std::string_view extra) const noexcept {
    EncodeSet s = *this;
    for (char c : extra) s.add(static_cast<unsigned char>(c));
    return s;
  }

 private:
  constexpr void add(unsigned b) noexcept { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr EncodeSet kAllButUnreservedSet = EncodeSet::all_but_unreserved();

/// Appends `bytes` to `out`, each byte in `set` as "%XX" (upper-case hex).
void percent_encode_into(std::string& out, std::string_view bytes, const EncodeSet& set);

/// Appends one byte, encoded when it is in `set`.
inline void percent_encode_byte(std::string& out, char c, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  if (set.contains(b)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  } else {
    out.push_back(c);
  }
}

/// `bytes` with each "%XX" (two hex digits, either case) replaced by its byte; a "%" not
/// followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view bytes);

/// The value of an ASCII hex digit, or -1.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace qv::url::detail

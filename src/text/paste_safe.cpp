/*
 * Repairs the bytes to valid UTF-8, then copies them character by character, replacing the
 * unwanted controls.
 */
#include "text/paste_safe.h"

#include "text/utf8.h"

namespace qv::text {

std::string paste_safe(std::string_view bytes) {
  const std::string valid = is_valid_utf8(bytes) ? std::string(bytes) : to_utf8_lossy(bytes);
  std::string out;
  out.reserve(valid.size());
  std::string_view rest = valid;
  char32_t c;
  // Zero only at the end: `valid` has no malformed sequence to stop at early.
  while (const std::size_t n = decode_one(rest, c)) {
    if ((is_control(c) && c != '\t' && c != '\n') || is_bidi_control(c))
      append_utf8(out, 0xFFFD);
    else
      out.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

}  // namespace qv::text

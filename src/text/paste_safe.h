// Text that reads on the desktop as it read on the screen: what the shell hands to the
// clipboard, and the one line of the server's output that its loading page shows, come from a
// program the shell does not control. Control characters are invisible on the page but act
// where the text is pasted (a NUL ends it for every reader of the clipboard, ESC [201~ ends a
// terminal's bracketed paste, BS and DEL rub out what came before), and the bidirectional
// embeddings, overrides and isolates make text read in another order than it runs.
//
// All functions are pure, thread-safe and never throw (other than std::bad_alloc).
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

/// A control character: C0 (U+0000–U+001F), DEL (U+007F) or C1 (U+0080–U+009F).
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

/// A bidirectional embedding, override or isolate: U+202A–U+202E (LRE, RLE, PDF, LRO, RLO) and
/// U+2066–U+2069 (LRI, RLI, FSI, PDI). The marks (U+200E, U+200F, U+061C) are not among them:
/// they reorder nothing around them.
constexpr bool is_bidi_control(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// `bytes` as text that is safe to paste: each control character but tab and line feed, and
/// each bidirectional control, becomes U+FFFD; each maximal invalid UTF-8 subsequence becomes
/// U+FFFD as in to_utf8_lossy; everything else is kept as it is. Carriage returns are controls
/// too: a caller that means them as line ends turns them into line feeds first.
std::string paste_safe(std::string_view bytes);

}  // namespace qv::text

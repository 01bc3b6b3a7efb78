#include "supervision/start_progress.h"

#include "text/paste_safe.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::supervision {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string progress_text(std::string_view line) {
  if (const auto at = line.rfind('\r'); at != std::string_view::npos) line.remove_prefix(at + 1);
  std::string visible;
  visible.reserve(line.size());
  char32_t c;
  while (const std::size_t n = text::decode_one(line, c)) {
    // A bidirectional control would make the line read in another order than it runs; shown
    // as U+FFFD, as Copy details shows it.
    if (text::is_bidi_control(c))
      text::append_utf8(visible, 0xFFFD);
    else if (!text::is_control(c))
      visible.append(line.substr(0, n));
    line.remove_prefix(n);
  }
  const std::string_view trimmed = text::trim_white_space(visible);
  std::string shown;
  std::size_t count = 0;
  std::string_view rest = trimmed;
  while (const std::size_t n = text::decode_one(rest, c)) {
    if (count == kProgressCodePoints - 1) {
      // One more code point fits; two or more do not, and the mark takes the last place.
      std::string_view after = rest.substr(n);
      if (after.empty())
        shown.append(rest.substr(0, n));
      else
        shown.append(kEllipsis);
      return shown;
    }
    shown.append(rest.substr(0, n));
    rest.remove_prefix(n);
    ++count;
  }
  return shown;
}

}  // namespace qv::supervision

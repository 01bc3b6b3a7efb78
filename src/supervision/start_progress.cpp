#include "supervision/start_progress.h"

#include "notices/window_labels.h"
#include "text/paste_safe.h"
#include "text/script_string.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::supervision {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The address without its fragment: the document the window shows.
std::string document_of(std::string_view address) {
  return std::string(address.substr(0, address.find('#')));
}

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
      if (after.empty()) shown.append(rest.substr(0, n));
      else shown.append(kEllipsis);
      return shown;
    }
    shown.append(rest.substr(0, n));
    rest.remove_prefix(n);
    ++count;
  }
  return shown;
}

std::string progress_script(std::string_view text) {
  return "if (typeof window.loomeryProgress === \"function\") window.loomeryProgress(" +
         text::script_string(text) + ");";
}

void post_progress(const toolkit::AppHandle& app, const url::Url& loading_page, std::string text) {
  std::weak_ptr<toolkit::Application> weak = app;
  (void)app->post([weak, page = document_of(loading_page.href()), text = std::move(text)] {
    const toolkit::AppHandle app = weak.lock();
    if (!app || !app->has_window(notices::kLoadingLabel)) return;
    auto address = app->current_url(notices::kLoadingLabel);
    if (!address || document_of(*address) != page) return;
    (void)app->run_page_script(notices::kLoadingLabel, progress_script(text));
  });
}

}  // namespace qv::supervision

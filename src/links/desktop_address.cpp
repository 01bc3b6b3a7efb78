#include "links/desktop_address.h"

#include <string>
#include <string_view>

namespace qv::links {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `text` with each "%XX" replaced by its byte; a "%" without two hex digits stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

/// Whether a query parameter's name, as written in the address, reads as an attachment.
/// Decoded until nothing changes: a mail program that decodes twice must not find one either.
bool names_an_attachment(std::string_view written) {
  std::string name(written);
  for (std::string decoded = percent_decoded(name); decoded != name;
       decoded = percent_decoded(name))
    name = std::move(decoded);
  return equals_ignoring_ascii_case(name, "attach") ||
         equals_ignoring_ascii_case(name, "attachment");
}

}  // namespace

bool may_hand_to_desktop(const url::Url& address) {
  if (address.scheme() != "mailto") return true;
  const std::string search = address.search();
  std::string_view query(search);
  if (query.empty()) return true;
  query.remove_prefix(1);  // the "?"
  while (!query.empty()) {
    const std::size_t end = query.find_first_of("&;");
    const std::string_view parameter = query.substr(0, end);
    if (names_an_attachment(parameter.substr(0, parameter.find('=')))) return false;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace qv::links

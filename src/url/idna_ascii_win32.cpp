// Domain to ASCII for the Windows build while it has no UTS #46 mapping of its own: plain
// ASCII domains map to their lower case, as UTS #46 maps them; every other domain (non-ASCII,
// or with an "xn--" label that would need decoding) fails to parse.
#include <string>

#include "url/code_points.h"
#include "url/host.h"

namespace qv::url::detail {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      const std::string_view label = domain.substr(label_start, i - label_start);
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-')
        return std::nullopt;
      label_start = i + 1;
      if (i == domain.size()) break;
    }
    const char c = domain[i];
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return std::nullopt;
    result.push_back(ascii_lower(c));
  }
  if (result.empty()) return std::nullopt;
  for (char c : result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

}  // namespace qv::url::detail

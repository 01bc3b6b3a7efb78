// Domain to ASCII. A domain that is all ASCII is only lowercased, whatever its "xn--" labels
// hold; every other one goes through UTS #46.
#include "url/code_points.h"
#include "url/host.h"
#include "url/uts46.h"

namespace qv::url::detail {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  std::optional<std::string> result;
  if (ascii) {
    result.emplace();
    result->reserve(domain.size());
    for (char c : domain) result->push_back(ascii_lower(c));
  } else {
    result = uts46_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

}  // namespace qv::url::detail

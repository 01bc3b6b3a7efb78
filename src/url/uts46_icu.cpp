// UTS #46 through the ICU the system links (the same one WebKitGTK loads).
#include <unicode/uidna.h>

#include <climits>
#include <memory>

#include "url/uts46.h"

namespace qv::url::detail {
namespace {

static_assert(icu_idna::kCheckBidi == UIDNA_CHECK_BIDI);
static_assert(icu_idna::kCheckContextJ == UIDNA_CHECK_CONTEXTJ);
static_assert(icu_idna::kNontransitionalToAscii == UIDNA_NONTRANSITIONAL_TO_ASCII);
static_assert(icu_idna::kIgnoredErrors ==
              (UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4));

struct IdnaClose {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// ICU's UTS #46 object is immutable once made and safe to share between threads. Null when
// ICU cannot make it (its data missing), which fails every non-ASCII domain.
const UIDNA* instance() {
  static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(icu_idna::kOptions, &status);
    if (U_FAILURE(status)) {
      uidna_close(made);
      made = nullptr;
    }
    return std::unique_ptr<UIDNA, IdnaClose>(made);
  }();
  return idna.get();
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = instance();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  const auto length = static_cast<int32_t>(domain.size());
  // Most domains come out shorter than four times their UTF-8 length; one retry covers the
  // rest, with the length ICU asks for.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~icu_idna::kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace qv::url::detail

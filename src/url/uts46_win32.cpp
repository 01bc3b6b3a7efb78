// UTS #46 through the ICU that Windows itself carries (icu.dll, Windows 10 version 1903 and
// later), loaded at run time from the system folder: no ICU is linked into the program. Where
// the system has none (older Windows, Wine) every non-ASCII domain fails to parse; the links
// the shell reads are ASCII and never get here.
#include <windows.h>

#include <climits>
#include <cstdint>

#include "url/uts46.h"

namespace qv::url::detail {
namespace {

// The few declarations of ICU's stable C API that are used, as its headers give them
// (unicode/uidna.h, unicode/utypes.h); the system's icu.dll exports them without a version
// suffix.
struct UIDNA;
using UErrorCode = int;                                     // an enum in C: int-sized
constexpr UErrorCode kZeroError = 0;                        // U_ZERO_ERROR
constexpr UErrorCode kBufferOverflowError = 15;             // U_BUFFER_OVERFLOW_ERROR
bool failed(UErrorCode code) { return code > kZeroError; }  // U_FAILURE

struct UIDNAInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;  // UBool
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
static_assert(sizeof(UIDNAInfo) == 16);

using OpenUts46 = UIDNA* (*)(std::uint32_t options, UErrorCode* status);
using NameToAscii = std::int32_t (*)(const UIDNA* idna, const char* name, std::int32_t length,
                                     char* dest, std::int32_t capacity, UIDNAInfo* info,
                                     UErrorCode* status);
using Close = void (*)(UIDNA* idna);

struct Icu {
  NameToAscii name_to_ascii = nullptr;
  const UIDNA* idna = nullptr;  ///< immutable once made, shared by every thread
};

// Loaded once, from the system folder only (never from beside the program or the working
// folder), and kept for the life of the process. Empty when icu.dll or one of its functions
// is missing, or ICU cannot make its UTS #46 object.
const Icu& icu() {
  static const Icu loaded = [] {
    Icu made;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return made;
    auto open = reinterpret_cast<OpenUts46>(
        reinterpret_cast<void*>(GetProcAddress(module, "uidna_openUTS46")));
    auto name_to_ascii = reinterpret_cast<NameToAscii>(
        reinterpret_cast<void*>(GetProcAddress(module, "uidna_nameToASCII_UTF8")));
    auto close =
        reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_close")));
    if (open == nullptr || name_to_ascii == nullptr || close == nullptr) return made;
    UErrorCode status = kZeroError;
    UIDNA* idna = open(icu_idna::kOptions, &status);
    if (failed(status)) {
      if (idna != nullptr) close(idna);
      return made;
    }
    made.name_to_ascii = name_to_ascii;
    made.idna = idna;
    return made;
  }();
  return loaded;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const Icu& library = icu();
  if (library.idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  const auto length = static_cast<std::int32_t>(domain.size());
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};  // UIDNA_INFO_INITIALIZER
    UErrorCode status = kZeroError;
    const std::int32_t written =
        library.name_to_ascii(library.idna, domain.data(), length, out.data(),
                              static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == kBufferOverflowError && attempt == 0 && written > 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (failed(status) || written < 0 || (info.errors & ~icu_idna::kIgnoredErrors) != 0)
      return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace qv::url::detail

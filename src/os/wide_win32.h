// UTF-8 <-> UTF-16 for the Win32 files of every layer: wchar_t is UTF-16 on Windows.
#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace qv::os {

/// `utf8` as UTF-16 for a W call (each invalid part becomes U+FFFD).
inline std::wstring wide(std::string_view utf8) {
  const std::u16string converted = text::utf8_to_utf16_lossy(utf8);
  return std::wstring(converted.begin(), converted.end());
}

/// `utf16` as UTF-8 (each unpaired surrogate becomes U+FFFD).
inline std::string narrow(std::wstring_view utf16) {
  return text::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

/// True when `utf16` has no unpaired surrogate.
inline bool is_valid_utf16(std::wstring_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const wchar_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace qv::os

// Strings across the runtime's COM boundary: what it hands out is the caller's to free with
// CoTaskMemFree.
#pragma once

#include <objbase.h>

#include <string>

namespace qv::toolkit::webview2 {

/// A copy of `text` (null reads as empty), which is freed.
inline std::wstring take_string(LPWSTR text) {
  std::wstring copy = text ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return copy;
}

}  // namespace qv::toolkit::webview2

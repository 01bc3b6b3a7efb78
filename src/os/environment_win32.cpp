// Environment variables from the UTF-16 block. Everything Win32 of the environment lives here.
#include "os/environment.h"

#include <windows.h>

#include "os/wide_win32.h"
#include "text/utf8.h"

namespace qv::os {
namespace {

// The raw UTF-16 value; nullopt when the variable is not set.
std::optional<std::wstring> raw_value(std::string_view name) {
  const std::wstring wide_name = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD needed =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (needed == 0) {
      // Set to the empty text, or not set at all.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (needed < value.size()) {
      value.resize(needed);
      return value;
    }
    value.resize(needed);
  }
}

}  // namespace

std::optional<std::string> environment_text(std::string_view name) {
  auto value = raw_value(name);
  if (!value || !is_valid_utf16(*value)) return std::nullopt;
  return narrow(*value);
}

std::optional<std::string> environment_text_lossy(std::string_view name) {
  auto value = raw_value(name);
  if (!value) return std::nullopt;
  return narrow(*value);
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  auto value = raw_value(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

std::string_view profile_variable() { return "USERPROFILE"; }

bool host_is_windows() { return true; }

}  // namespace qv::os

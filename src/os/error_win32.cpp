// The text of an error on Windows: the system's message for GetLastError()'s code.
#include "os/error.h"

#include <windows.h>

#include "os/wide_win32.h"

namespace qv::os {

std::string describe(const Error& error) {
  if (!error.message.empty()) return error.message;
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = narrow(std::wstring_view(buffer, length));
    // The system's messages end with a line break.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (message.empty()) message = "unknown error";
  return message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace qv::os

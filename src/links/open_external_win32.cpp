// Outside links on Windows: the system shell opens them with the user's default program.
#include "links/open_external.h"

#include <windows.h>
#include <shellapi.h>

#include "os/error.h"
#include "os/wide_win32.h"

namespace qv::links {

std::string launch_default_handler(const std::string& uri) {
  const std::wstring address = os::wide(uri);
  // The address is the "file" itself: no verb (its default action), no parameters, no
  // folder, no owner window; nothing of it is read by a command interpreter.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = address.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  const DWORD error = GetLastError();
  return os::describe({"ShellExecuteExW", static_cast<int>(error)});
}

os::Status open_file(const std::filesystem::path& file) {
  // The path as the file to open with the "open" verb: the program registered for its type.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return os::Ok{};
  os::Error error{"ShellExecuteExW", static_cast<int>(GetLastError())};
  error.message = os::describe(error);
  return error;
}

}  // namespace qv::links

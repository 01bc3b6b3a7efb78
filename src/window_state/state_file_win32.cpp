// The state file on Windows: the roaming application-data folder, and a replace in one step
// with MoveFileExW. Everything Win32 of the window-state store lives here.
#include "window_state/state_file.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "os/app_folders.h"
#include "os/unique_handle_win32.h"
#include "os/wide_win32.h"

namespace qv::window_state {
namespace {

using os::UniqueHandle;

// Two windows need a few hundred bytes; anything this large was not written by the store.
constexpr LONGLONG kMaxStateFileSize = 4 * 1024 * 1024;

// "<call>: <the system's message> (os error <code>)".
os::Error failed(const char* call, DWORD code) {
  os::Error error{call, static_cast<int>(code)};
  error.message = std::string(call) + ": " + os::describe(error);
  return error;
}

os::Status make_folders(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return os::Ok{};
    return failed("CreateDirectoryW", ERROR_DIRECTORY);
  }
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto made = make_folders(folder.parent_path()); !made) return made;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return failed("CreateDirectoryW", GetLastError());
  return os::Ok{};
}

// Names tried for the temporary file before a save gives up.
constexpr int kTemporaryNameAttempts = 100;

// "<process id>-<a number not used before in this process>-<the performance counter>": unlike
// the process id alone, different at every try, so that no leftover of an earlier run with
// the same process id stands in the way twice.
std::wstring temporary_suffix() {
  static std::atomic<unsigned> sequence{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  wchar_t text[64];
  swprintf(text, 64, L"%lu-%u-%llx", GetCurrentProcessId(), sequence.fetch_add(1),
           static_cast<unsigned long long>(now.QuadPart));
  return text;
}

}  // namespace

std::optional<std::filesystem::path> state_file_path(std::string_view identifier) {
  auto folder = os::app_state_folder(identifier, os::Roaming::Yes);
  if (!folder) return std::nullopt;
  return *folder / os::wide(kStateFileName);
}

StateMap read_state_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxStateFileSize) return {};
  std::string text;
  char chunk[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return {};
    if (got == 0) break;
    text.append(chunk, got);
    if (text.size() > static_cast<std::size_t>(kMaxStateFileSize)) return {};
  }
  return parse_state(text).value_or(StateMap{});
}

os::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder = path.parent_path();
  if (auto made = make_folders(folder); !made) return made;

  // A fresh name for each try: a run killed before its move leaves its temporary file behind,
  // and process ids come round again, so a name that is taken is never waited for, only
  // passed over. CREATE_NEW never opens someone else's file.
  std::filesystem::path temp;
  UniqueHandle file;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !file; ++attempt) {
    temp = folder / (path.filename().native() + L"." + temporary_suffix() + L".tmp");
    HANDLE made = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    file.reset(made);
    if (!file && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return failed("CreateFileW", error);
  }
  if (!file) return failed("CreateFileW", ERROR_FILE_EXISTS);
  // From here every failure must take the temporary file away again.
  auto give_up = [&](const char* call, DWORD error) {
    file.reset();
    DeleteFileW(temp.c_str());
    return failed(call, error);
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    DWORD put = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(contents.size() - written, 1u << 20));
    if (!WriteFile(file.get(), contents.data() + written, chunk, &put, nullptr))
      return give_up("WriteFile", GetLastError());
    written += put;
  }
  if (!FlushFileBuffers(file.get())) return give_up("FlushFileBuffers", GetLastError());
  file.reset();
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return give_up("MoveFileExW", GetLastError());
  return os::Ok{};
}

}  // namespace qv::window_state

// Helpers shared by the Windows tests: where the helper programs are, private folders, waits.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "process/process.h"

namespace qv::windows_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The folder of this test program, where the build puts every program of the tests.
inline fs::path program_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return fs::path(std::wstring(path, length)).parent_path();
}

inline fs::path test_child() { return program_folder() / L"windows_test_child.exe"; }

/// A fresh folder under the user's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            (L"qv-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Waits for `done`, with a deadline generous enough for a loaded machine.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string read_all(process::ReadEnd& end) {
  std::string text;
  char buffer[4096];
  for (;;) {
    auto got = end.read(buffer, sizeof buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

/// One line without its line feed; empty at the end of the stream.
inline std::string read_line(process::ReadEnd& end) {
  std::string line;
  char c;
  for (;;) {
    auto got = end.read(&c, 1);
    if (!got || *got == 0 || c == '\n') return line;
    line += c;
  }
}

/// True once the process `pid` has ended (or never was); waits up to `limit`.
inline bool process_ends(DWORD pid, std::chrono::milliseconds limit) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

/// The UTF-8 text of a path.
inline std::string text_of(const fs::path& path) { return process::native_text(path); }

}  // namespace qv::windows_testing

// Where the test child (test_child.cpp) is: the program that plays any child in the tests.
#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::testing {

#ifdef _WIN32
/// The folder of this test program, where the Windows build puts every program of the tests.
inline std::filesystem::path program_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}
inline std::filesystem::path test_child() { return program_folder() / L"qv_test_child.exe"; }
#else
inline std::filesystem::path test_child() { return QV_TEST_CHILD; }
#endif

}  // namespace qv::testing

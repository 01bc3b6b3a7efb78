// The state file's place on Windows. The contract shared with Linux (the file read, replaced
// whole, in a folder made on the way) is tests/window_state/window_state_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "window_state/state_file.h"

namespace qv::window_state {
namespace {

TEST(WindowsStateFile, InTheRoamingApplicationDataFolder) {
  // The system's own name for the roaming folder, as every program sees it.
  wchar_t roaming[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH * 4);
  ASSERT_GT(length, 0u);
  const auto path = state_file_path("com.quorvane.loomery");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->native(),
            std::wstring(roaming, length) + L"\\com.quorvane.loomery\\.window-state.json");
  for (const char* refused : {"", ".", "..", "a/b", "a\\b", "C:x"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(state_file_path(refused));
  }
}

// A run killed between making its temporary file and moving it into place leaves that file
// behind, and process ids come round again: no leftover, of this process id or any name the
// writer might pick, may stop a later save. The leftovers are kept open without sharing, so
// neither can they be replaced nor deleted.
TEST(WindowsStateFile, LeftoverTemporaryFilesDoNotStopASave) {
  qv::testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / L".window-state.json";
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  std::vector<HANDLE> held;
  const std::wstring leftovers[] = {L".window-state.json." + pid + L".tmp",
                                    L".window-state.json.tmp", L".window-state.json." + pid};
  for (const std::wstring& name : leftovers) {
    HANDLE leftover = CreateFileW((folder.path() / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(leftover, INVALID_HANDLE_VALUE);
    held.push_back(leftover);
  }
  for (const char* contents : {"{\"a\": 1}\n", "{}\n"}) {
    SCOPED_TRACE(contents);
    const auto written = write_file_atomically(file, contents);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
  }
  for (HANDLE leftover : held) CloseHandle(leftover);
  // Nothing of the saves' own is left beside the file and the leftovers.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1u + held.size());
}

}  // namespace
}  // namespace qv::window_state

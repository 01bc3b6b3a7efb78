// The state file's place on Windows. The contract shared with Linux (the file read, replaced
// whole, in a folder made on the way) is tests/window_state/window_state_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::window_state

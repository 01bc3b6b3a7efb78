// The state file's place and its replacement on Windows, on the Wine prefix's file system.
#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "window_state/state_file.h"

namespace qv::window_state {
namespace {

using namespace windows_testing;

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

TEST(WindowsStateFile, ReplacedWholeInAFolderMadeOnTheWay) {
  TempFolder root;
  const fs::path file = root.path() / L"new" / L"com.example" / L".window-state.json";
  StateMap records;
  records["main"] = WindowRecord{.width = 1280, .height = 860, .x = 100, .y = 80};
  ASSERT_TRUE(write_file_atomically(file, format_state(records)).ok());
  EXPECT_EQ(read_state_file(file), records);

  records["loading"] = WindowRecord{.width = 520, .height = 420, .maximized = true};
  ASSERT_TRUE(write_file_atomically(file, format_state(records)).ok());
  EXPECT_EQ(read_state_file(file), records);
  // Nothing but the file is left in its folder.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{file});

  // A damaged file reads as no state; a folder in the file's place can be neither read nor
  // replaced.
  std::ofstream{file} << "{\"main\": ";
  EXPECT_TRUE(read_state_file(file).empty());
  const fs::path folder = root.path() / L"taken";
  fs::create_directories(folder / L".window-state.json");
  EXPECT_TRUE(read_state_file(folder / L".window-state.json").empty());
  EXPECT_FALSE(write_file_atomically(folder / L".window-state.json", "{}").ok());
}

}  // namespace
}  // namespace qv::window_state

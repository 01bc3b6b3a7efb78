// Node.js discovery and the agents script's location with the Windows conventions, against
// this process's real environment block and the real file system of the Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "process/process.h"
#include "shell/agents_script.h"
#include "support/fake_application.h"
#include "support/temp_folder.h"
#include "supervision/find_node.h"

namespace qv {
namespace {

using namespace qv::testing;
namespace fs = std::filesystem;

// Sets a variable for one test and puts the old value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    wchar_t old[32768];
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(name, old, 32768);
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(old, length);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream{file} << "MZ";
}

std::wstring wide_text(const std::string& utf8) { return process::native_path(utf8).native(); }

TEST(WindowsFindNode, PathFolderThenProfileFoldersThenProgramFiles) {
  TempFolder root;
  const std::string r = process::native_text(root.path());
  // A folder named node.exe is no runtime; the file in a later folder is.
  fs::create_directories(root.path() / L"a" / L"node.exe");
  touch(root.path() / L"b" / L"node.exe");
  const std::string profile = r + "\\me";
  for (const char* version : {"v18.19.0", "v20.11.1", "v20.9.0"})
    touch(process::native_path(profile + "\\.nvm\\versions\\node\\" + version + "\\bin\\node.exe"));

  ScopedVariable path(L"PATH", wide_text(r + "\\a;;" + r + "\\b;" + r + "\\a;"));
  ScopedVariable user(L"USERPROFILE", wide_text(profile));
  const auto found = supervision::find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(process::native_text(found->path), r + "\\b\\node.exe");
  EXPECT_EQ(found->search_path,
            r + "\\a;" + r + "\\b;" + profile + "\\AppData\\Roaming\\npm;" + profile +
                "\\.local\\bin;" + profile +
                "\\.nvm/versions/node\\v20.11.1\\bin;C:\\Program Files\\nodejs");
}

// The agents server runs in the profile folder: a relative PATH folder is taken from the
// working folder at the search, for the check, the file run and the child's PATH alike.
TEST(WindowsFindNode, RelativePathFoldersAreTakenFromTheWorkingFolder) {
  TempFolder root;
  const std::string r = process::native_text(root.path());
  touch(root.path() / L"rel" / L"node.exe");
  const fs::path before = fs::current_path();
  fs::current_path(root.path());
  std::optional<supervision::NodeRuntime> found;
  {
    ScopedVariable path(L"PATH", L"rel;.\\rel");
    ScopedVariable user(L"USERPROFILE", std::nullopt);
    found = supervision::find_node();
  }
  fs::current_path(before);
  ASSERT_TRUE(found);
  EXPECT_EQ(process::native_text(found->path), r + "\\rel\\node.exe");
  // Windows writes ".\rel" out as the same full path: one entry.
  EXPECT_EQ(found->search_path, r + "\\rel;C:\\Program Files\\nodejs");
}

TEST(WindowsFindNode, ProfileFoldersInOrder) {
  TempFolder root;
  const std::string profile = process::native_text(root.path());
  touch(process::native_path(profile + "\\.nvm\\versions\\node\\v20.11.1\\bin\\node.exe"));
  ScopedVariable path(L"PATH", std::nullopt);
  ScopedVariable user(L"USERPROFILE", wide_text(profile));
  auto found = supervision::find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(process::native_text(found->path),
            profile + "\\.nvm/versions/node\\v20.11.1\\bin\\node.exe");

  touch(process::native_path(profile + "\\.local\\bin\\node.exe"));
  found = supervision::find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(process::native_text(found->path), profile + "\\.local\\bin\\node.exe");

  touch(process::native_path(profile + "\\AppData\\Roaming\\npm\\node.exe"));
  found = supervision::find_node();
  ASSERT_TRUE(found);
  EXPECT_EQ(process::native_text(found->path), profile + "\\AppData\\Roaming\\npm\\node.exe");
}

TEST(WindowsFindNode, ValuesThatAreNotValidUnicode) {
  TempFolder root;
  touch(root.path() / L"bin" / L"node.exe");
  const std::wstring folder = root.path().native() + L"\\bin";
  // PATH with an unpaired surrogate counts as not set, even where it names the right folder.
  {
    ScopedVariable path(L"PATH", folder + L";C:\\x\xD800");
    ScopedVariable user(L"USERPROFILE", std::nullopt);
    const auto found = supervision::find_node();
    EXPECT_FALSE(found && found->path.native().find(L"\\bin\\node.exe") != std::wstring::npos);
  }
  // USERPROFILE is taken all the same, with U+FFFD in place of the fault.
  {
    ScopedVariable path(L"PATH", folder);
    ScopedVariable user(L"USERPROFILE", L"C:\\Users\\m\xDC00");
    const auto found = supervision::find_node();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->search_path,
              process::native_text(folder) +
                  ";C:\\Users\\m\xEF\xBF\xBD\\AppData\\Roaming\\npm;"
                  "C:\\Users\\m\xEF\xBF\xBD\\.local\\bin;C:\\Program Files\\nodejs");
  }
}

TEST(WindowsAgentsScript, BesideTheProgramUnlessTheVariableSaysOtherwise) {
  const os::Result<fs::path> program_dir = fs::path(L"C:\\Program Files\\Quorvane Loomery");
  const std::string beside = "C:\\Program Files\\Quorvane Loomery\\quorvane-agents.js";
  // A relative value is put under the launch folder: the path handed on is always absolute.
  const std::string launch = process::native_text(fs::current_path());
  const struct {
    std::optional<std::wstring> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, beside},
      {L"", beside},
      {L"   ", beside},
      {L"D:\\agents\\x\xD800.js", beside},  // not valid UTF-16: as if not set
      {L"D:\\my agents\\a.js ", "D:\\my agents\\a.js "},
      {L"\\\\server\\share\\a.js", "\\\\server\\share\\a.js"},
      {L" D:\\my agents\\a.js", launch + "\\ D:\\my agents\\a.js"},
      {L"%USERPROFILE%\\a.js", launch + "\\%USERPROFILE%\\a.js"},
      {L"caf\x00e9.js", launch + "\\caf\xc3\xa9.js"},
      {L"--require=x", launch + "\\--require=x"},
      {L"\\a.js", launch.substr(0, 2) + "\\a.js"},  // the launch folder's drive
  };
  for (const auto& c : cases) {
    ScopedVariable variable(L"QV_AGENTS_SCRIPT", c.value);
    auto path = shell::locate_agents_script(program_dir);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(process::native_text(*path), c.expected);
  }
}

}  // namespace
}  // namespace qv

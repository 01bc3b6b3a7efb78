// The state file on Linux alone: the XDG state folder, file modes, other users, a write that
// fails half-way. The contract shared with Windows is window_state_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_folder.h"
#include "window_state/state_file.h"
#include "window_state/state_file_texts.h"
#include "window_state/window_record.h"

namespace qv::window_state {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr uid_t kNobody = 65534;

/// Runs `body` in a child process (as the user "nobody" when `as_nobody` and this process is
/// root); its exit status is body's answer: 0 for success.
int in_child(const std::function<int()>& body, bool as_nobody = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (as_nobody && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StateFile, LivesInTheStateFolderOfTheIdentifier) {
  const char* saved_state = getenv("XDG_STATE_HOME");
  const char* saved_home = getenv("HOME");
  const std::string keep_state = saved_state ? saved_state : "",
                    keep_home = saved_home ? saved_home : "";
  setenv("HOME", "/home/ada", 1);
  setenv("XDG_STATE_HOME", "/var/state", 1);
  EXPECT_EQ(state_file_path("com.quorvane.loomery"),
            fs::path("/var/state/com.quorvane.loomery/.window-state.json"));
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ(state_file_path("com.quorvane.loomery"),
            fs::path("/home/ada/.local/state/com.quorvane.loomery/.window-state.json"));
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(state_file_path("com.quorvane.loomery"),
            fs::path("/home/ada/.local/state/com.quorvane.loomery/.window-state.json"));
  EXPECT_EQ(state_file_path("../escape"), std::nullopt);
  EXPECT_EQ(state_file_path(".."), std::nullopt);
  EXPECT_EQ(state_file_path(""), std::nullopt);
  saved_state ? setenv("XDG_STATE_HOME", keep_state.c_str(), 1) : unsetenv("XDG_STATE_HOME");
  saved_home ? setenv("HOME", keep_home.c_str(), 1) : unsetenv("HOME");
}

TEST(StateFile, AnUnreadableFileGivesNoRecords) {
  TempFolder temp;
  const fs::path file = temp.path() / ".window-state.json";
  write_file(file, format_state({{"main", kMain}}));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  // As another user than the file's owner (root reads anything).
  EXPECT_EQ(in_child([&] { return read_state_file(file).empty() ? 0 : 1; }, /*as_nobody=*/true), 0);
  EXPECT_EQ(read_state_file(file).size(), 1u);  // the owner does read it
}

TEST(StateFile, AFailedSaveLeavesTheOldFileWholeAndNoTemporaryFile) {
  TempFolder temp;
  const fs::path file = temp.path() / ".window-state.json";
  const std::string old_text = format_state({{"main", kMain}});
  write_file(file, old_text);
  StateMap many;
  for (int i = 0; i < 50; ++i) many["window " + std::to_string(i)] = kMain;
  // The file-size limit makes the write fail half-way, whoever runs the test.
  EXPECT_EQ(in_child([&] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{64, 64};
              setrlimit(RLIMIT_FSIZE, &limit);
              return write_file_atomically(file, format_state(many)).ok() ? 1 : 0;
            }),
            0);
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(StateFile, ASaveGoesOnlyIntoAFolderThatIsTheUsersAlone) {
  // XDG_STATE_HOME may name a folder others can write in, where they could have put a link or
  // a folder of their own under the identifier's name.
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
    const char* why;  // nullptr: saved
  };
  const Case cases[] = {
      {"a link to a folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         chmod(elsewhere.c_str(), 0755);
         fs::create_directory_symlink(elsewhere, folder);
       },
       "it is a link"},
      {"a folder of another user's",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         chmod(folder.c_str(), 0755);
         // Root in CI: the owner decides, not what this process may do.
         if (geteuid() == 0) (void)chown(folder.c_str(), kNobody, kNobody);
       },
       "it belongs to another user"},
      {"a folder others may write in",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         chmod(folder.c_str(), 0777);
       },
       "others may write in it"},
      {"a folder of the user's own that others may read",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         chmod(folder.c_str(), 0755);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.why ? c.why : "") == "it belongs to another user" && geteuid() != 0)
      continue;  // only root can give a folder away
    TempFolder temp;
    const fs::path folder = temp.path() / "com.example.test";
    const fs::path elsewhere = temp.path() / "elsewhere";
    c.make(folder, elsewhere);
    const fs::perms before = fs::symlink_status(folder).permissions();
    const auto error = write_file_atomically(folder / ".window-state.json", "saved");
    if (c.why == nullptr) {
      EXPECT_TRUE(error.ok()) << c.what << ": " << (error ? "" : os::describe(error.error()));
      EXPECT_EQ(read_file(folder / ".window-state.json"), "saved") << c.what;
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
      continue;
    }
    ASSERT_FALSE(error.ok()) << c.what;
    const std::string& why = error.error().message;
    EXPECT_NE(why.find(folder.string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(fs::symlink_status(folder).permissions(), before) << c.what;
    // Nothing written in the refused folder, nor where the link leads.
    for (const fs::path& place : {folder, elsewhere}) {
      if (fs::is_directory(fs::symlink_status(place))) {
        EXPECT_TRUE(fs::is_empty(place)) << c.what << ": " << place;
      }
    }
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all,
                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec);
    }
  }
}

}  // namespace
}  // namespace qv::window_state

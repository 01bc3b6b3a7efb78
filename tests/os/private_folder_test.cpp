// The private-folder rule on real folders: what is made, what is refused, what is tightened,
// and that nothing is changed through a link or in a folder that is not taken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "os/private_folder_posix.h"
#include "support/temp_folder.h"

namespace qv::os {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

using testing::TempFolder;

/// Why the folder is refused, in the error's words; nullopt when it may be used.
std::optional<std::string> refusal(const fs::path& folder) {
  auto made = make_private_folder(folder);
  if (made) return std::nullopt;
  return made.error().message;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void make_folder(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(PrivateFolder, AMissingFolderIsMadeWithItsParentsAndIsTheUsersAlone) {
  TempFolder temp;
  const fs::path folder = temp.path() / "share" / "more" / "com.example.test";
  EXPECT_EQ(refusal(folder), std::nullopt);
  for (const fs::path& made : {folder, folder.parent_path(), folder.parent_path().parent_path()})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // Taken again as it is.
  EXPECT_EQ(refusal(folder), std::nullopt);
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(PrivateFolder, AFolderOfTheUsersOwnLosesWhatOthersMayDoInIt) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {0700, 0700}, {0755, 0700},  {0711, 0700},
      {0750, 0700}, {02755, 0700}, {0500, 0500},  // read-only by the user's own choice: left so
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const fs::path folder = temp.path() / "data";
    make_folder(folder, c.before);
    EXPECT_EQ(refusal(folder), std::nullopt) << std::oct << c.before;
    EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before;
  }
}

TEST(PrivateFolder, WhatIsNotAPrivateFolderOfTheUsersIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
    std::string why;
  };
  const Case cases[] = {
      {"a link to a folder of the user's",
       [](const fs::path& folder, const fs::path& elsewhere) {
         make_folder(elsewhere, 0755);
         fs::create_directory_symlink(elsewhere, folder);
       },
       "it is a link"},
      {"a link to nowhere",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, folder);
       },
       "it is a link"},
      {"a file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; },
       "it is not a folder"},
      {"a pipe that nobody writes",
       [](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
       },
       "it is not a folder"},
      {"a folder others may write in",
       [](const fs::path& folder, const fs::path&) { make_folder(folder, 0777); },
       "others may write in it"},
      {"a folder its group may write in",
       [](const fs::path& folder, const fs::path&) { make_folder(folder, 0770); },
       "others may write in it"},
      {"a folder anyone may add to",
       [](const fs::path& folder, const fs::path&) { make_folder(folder, 01733); },
       "others may write in it"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const fs::path folder = temp.path() / "data";
    const fs::path elsewhere = temp.path() / "elsewhere";
    c.make(folder, elsewhere);
    const mode_t folder_mode = mode_of(folder);
    const mode_t elsewhere_mode = mode_of(elsewhere);
    EXPECT_EQ(refusal(folder), c.why) << c.what;
    EXPECT_EQ(mode_of(folder), folder_mode) << c.what;
    // Nothing made or changed where a link leads.
    EXPECT_EQ(mode_of(elsewhere), elsewhere_mode) << c.what;
  }
}

/// Runs `body` in a child process as the user "nobody"; its exit status is body's answer.
int as_nobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PrivateFolder, AFolderOfAnotherUsersIsRefusedAndLeftAsItWas) {
  // Judged by the owner, not by what this process may do: root may do anything in it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
  for (mode_t mode : {0700, 0755}) {
    TempFolder temp;
    const fs::path folder = temp.path() / "data";
    make_folder(folder, mode);
    // Another user's folder, seen by root...
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(refusal(folder), "it belongs to another user") << std::oct << mode;
    EXPECT_EQ(mode_of(folder), mode);
    // ...and root's folder, seen by "nobody", who may not even look inside at 0700.
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
    EXPECT_EQ(as_nobody([&] { return refusal(folder) == "it belongs to another user" ? 0 : 1; }), 0)
        << std::oct << mode;
    EXPECT_EQ(mode_of(folder), mode);
  }
}

TEST(PrivateFolder, AFolderHeldOpenIsTheOneJudgedAndTheSameRuleHoldsInIt) {
  TempFolder temp;
  const fs::path folder = temp.path() / "cache" / "com.example.test";
  auto held = open_private_folder(folder);
  ASSERT_TRUE(held.ok()) << held.error().message;
  struct stat by_descriptor {
  }, by_path{};
  ASSERT_EQ(::fstat(held->get(), &by_descriptor), 0);
  ASSERT_EQ(::lstat(folder.c_str(), &by_path), 0);
  EXPECT_EQ(by_descriptor.st_ino, by_path.st_ino);
  // Made in the held folder, 0700; judged there as anywhere.
  auto inner = open_private_folder_in(*held, "runtime-host");
  ASSERT_TRUE(inner.ok()) << inner.error().message;
  EXPECT_EQ(mode_of(folder / "runtime-host"), 0700u);
  make_folder(folder / "open", 0777);
  auto open = open_private_folder_in(*held, "open");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message, "others may write in it");
  // One name in it, never a way out of it or further down.
  for (const char* name : {"", ".", "..", "runtime-host/deeper"}) {
    auto refused = open_private_folder_in(*held, name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().message, "it is not a name in the folder") << name;
  }
  EXPECT_FALSE(fs::exists(folder / "runtime-host" / "deeper"));
}

TEST(PrivateFolder, AParentThatIsAFileIsReported) {
  TempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  const auto made = make_private_folder(temp.path() / "file" / "data");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().call, "stat");
  EXPECT_EQ(made.error().code, ENOTDIR);
  EXPECT_EQ(made.error().message, "Not a directory");
}

}  // namespace
}  // namespace qv::os

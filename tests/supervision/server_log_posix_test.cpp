// The agents server's log on Linux: a file of the user's alone, in a folder of the user's alone;
// a log that cannot be written changes nothing else.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_folder.h"
#include "supervision/server_log.h"

namespace qv::supervision {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ServerLogPosix, TheFileIsTheUsersAlone) {
  testing::TempFolder top;
  const fs::path folder = top.path() / "state" / "com.example.app";
  auto made = ServerLog::open(folder);  // made with its folders
  ASSERT_TRUE(made->usable());
  EXPECT_EQ(mode_of(made->path()), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);

  // A file an earlier run (or the user) left readable by others loses that.
  ::chmod(made->path().c_str(), 0644);
  made.reset();
  auto again = ServerLog::open(folder);
  ASSERT_TRUE(again->usable());
  EXPECT_EQ(mode_of(again->path()), 0600u);
}

TEST(ServerLogPosix, ARefusedFolderOrFileKeepsNothing) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> prepare;
  } cases[] = {
      {"the folder is a link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"the folder is a file",
       [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; }},
      {"others may write in the folder",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       }},
      {"the log is a link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         fs::create_symlink(elsewhere / "agents-server.log", folder / "agents-server.log");
       }},
      {"the log is a FIFO",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         ::mkfifo((folder / "agents-server.log").c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder top;
    const fs::path folder = top.path() / "log";
    const fs::path elsewhere = top.path() / "elsewhere";
    fs::create_directory(elsewhere);
    c.prepare(folder, elsewhere);
    auto log = ServerLog::open(folder);
    EXPECT_FALSE(log->usable());
    log->write_line("stdout", "kept?");
    log->flush();
    EXPECT_FALSE(fs::exists(elsewhere / "agents-server.log"));
    std::error_code error;
    EXPECT_FALSE(fs::is_regular_file(folder / "agents-server.log", error));
  }
}

TEST(ServerLogPosix, AFolderOfAnotherUserIsRefused) {
  // Judged by the owner, not by what this process may do there: root may write anywhere.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user's";
  testing::TempFolder top;
  const fs::path folder = top.path() / "log";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  auto log = ServerLog::open(folder);
  EXPECT_FALSE(log->usable());
  log->write_line("stdout", "kept?");
  log->flush();
  EXPECT_FALSE(fs::exists(folder / "agents-server.log"));
}

TEST(ServerLogPosix, AFileThatCannotGrowLosesLinesAndNothingElse) {
  testing::TempFolder folder;
  auto log = ServerLog::open(folder.path());
  ASSERT_TRUE(log->usable());
  // A file size limit stands for a full disk: writes past it fail (EFBIG), as they would with
  // ENOSPC, whoever runs the test. SIGXFSZ would end the process: ignored, as the shell's
  // failure must not end it either.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 200; ++i) log->write_line("stderr", std::string(100, 'x'));
  log->flush();
  const auto full = fs::file_size(log->path());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
  EXPECT_EQ(full, 4096u);

  // Room again: the log goes on.
  log->write_line("stdout", "after");
  log->flush();
  EXPECT_GT(fs::file_size(log->path()), full);
}

}  // namespace
}  // namespace qv::supervision

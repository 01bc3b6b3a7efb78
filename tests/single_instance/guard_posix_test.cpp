// The guard on Linux alone: a first copy that goes away between search and send, the lock and
// the socket held by others, the activation token, and the runtime folder's rules. The
// contract shared with Windows (real copies handing over) is guard_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "single_instance/channel_posix.h"
#include "single_instance/runtime_folder_posix.h"
#include "single_instance/single_instance_guard.h"
#include "single_instance/probe_copy.h"

namespace qv::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

fs::path lock_path(const fs::path& runtime, const std::string& id) { return runtime / (id + "-sim"); }
fs::path socket_path(const fs::path& runtime, const std::string& id) { return runtime / (id + "-siw"); }

TEST_F(Guard, AFirstCopyGoneBetweenSearchAndSendLeavesTheLaunchToBecomeFirst) {
  // This test plays a first copy that is ending: it holds the lock and the socket, takes the
  // second copy's connection, then goes away without answering.
  UniqueFd lock(open(lock_path(runtime, id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  auto socket = listen_at(socket_path(runtime, id));
  ASSERT_TRUE(socket.ok());
  Probe launch(runtime, id);
  pollfd incoming{socket->get(), POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 30000), 1);
  UniqueFd connection(accept(socket->get(), nullptr, nullptr));
  ASSERT_TRUE(connection);
  connection.reset();
  socket->reset();
  lock.reset();
  EXPECT_TRUE(launch.line_starting("first"));
}

TEST_F(Guard, ALockWithoutAChannelIsWaitedForAndTakenOverWhenItComesFree) {
  UniqueFd lock(open(lock_path(runtime, id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  {
    // Held all along: the launch gives up after its search, with 0 and no window.
    Probe launch(runtime, id);
    EXPECT_EQ(launch.exit_status(), 0);
    EXPECT_EQ(launch.all_lines(), std::vector<std::string>{});
  }
  // Released while the launch searches (the search lasts about a second, from its start).
  Probe launch(runtime, id);
  std::this_thread::sleep_for(100ms);
  lock.reset();
  EXPECT_TRUE(launch.line_starting("first"));
}

TEST_F(Guard, QuietConnectionsToTheSocketDoNotKeepALaunchFromHandingOver) {
  Probe first(runtime, id);
  ASSERT_TRUE(first.line_starting("first"));
  // More connections than the first copy serves at once, all kept open: one silent, the
  // others quiet after a frame of their own (which keeps them from being dropped for
  // silence, so that only their number stands in the launch's way).
  std::vector<UniqueFd> quiet;
  for (std::size_t i = 0; i <= Listener::kMaxConnections; ++i) {
    quiet.push_back(connect_to(socket_path(runtime, id)));
    ASSERT_TRUE(quiet.back());
    const std::string frame = encode_frame(4242, "hold");
    if (i < Listener::kMaxConnections) {
      ASSERT_EQ(send(quiet.back().get(), frame.data(), frame.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(frame.size()));
    }
  }
  Probe second(runtime, id, {"--again"});
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.all_lines(), std::vector<std::string>{});
  const auto launch = first.line_starting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->ends_with("|" QV_PROBE "|--again")) << *launch;
}

TEST(ActivationToken, IsTakenFromTheVariableOfTheDisplaysKind) {
  struct Case {
    const char* startup_id;
    const char* activation;
    const char* wayland;
    std::string expected;
  };
  const std::string too_long(5000, 'x');
  const Case cases[] = {
      {"x11-token_TIME42", nullptr, nullptr, "x11-token_TIME42"},
      {nullptr, "wl-token", nullptr, "wl-token"},
      {"x11-token", "wl-token", nullptr, "x11-token"},
      {"x11-token", "wl-token", "wayland-0", "wl-token"},
      {"x11-token", nullptr, "wayland-0", "x11-token"},
      {nullptr, nullptr, nullptr, ""},
      {"", nullptr, nullptr, ""},
      {"bad\xff", nullptr, nullptr, ""},
      {too_long.c_str(), nullptr, nullptr, ""},
      {"tok\x01en", nullptr, nullptr, ""},
  };
  const char* names[] = {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "WAYLAND_DISPLAY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names)
    saved.push_back(getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
  for (const Case& c : cases) {
    const char* values[] = {c.startup_id, c.activation, c.wayland};
    for (int i = 0; i < 3; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    EXPECT_EQ(launch_activation_token(), c.expected)
        << (c.startup_id ? c.startup_id : "-") << " " << (c.activation ? c.activation : "-");
  }
  for (int i = 0; i < 3; ++i)
    saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
}

// --- The runtime folder ------------------------------------------------------------------

/// A private folder (0700, like every folder on its way) below `under`, its path `length`
/// bytes long. A Unix socket address holds at most 107 bytes of path.
fs::path private_folder_of_length(const fs::path& under, std::size_t length) {
  fs::path folder = under;
  mkdir(folder.c_str(), 0700);
  while (folder.string().size() < length) {
    // Each step adds a separator and a name; the last one ends at the length exactly.
    const std::size_t left = length - folder.string().size();
    folder /= std::string(left <= 41 ? left - 1 : 30, 'd');
    mkdir(folder.c_str(), 0700);
  }
  return folder;
}

/// Sets or unsets XDG_RUNTIME_DIR for one test, and puts it back after.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = getenv("XDG_RUNTIME_DIR")) saved = value;
    std::string pattern = (fs::temp_directory_path() / "qv-runtime-XXXXXX").string();
    temp = mkdtemp(pattern.data());
    fallback = "/tmp/" + id + "-" + std::to_string(geteuid());
  }
  void TearDown() override {
    saved ? setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    fs::remove_all(fallback, ignored);
    fs::remove_all("/tmp/" + id + "-" + std::to_string(kNobody), ignored);
  }
  std::optional<std::string> saved;
  fs::path temp;
  std::string id = "qv-probe-" + std::to_string(getpid());
  fs::path fallback;
};

TEST_F(RuntimeFolder, IsTheUsersPrivateRuntimeFolderOrAFolderOfItsOwnInTmp) {
  const fs::path private_dir = temp / "private";
  const fs::path open_dir = temp / "open";
  const fs::path link = temp / "link";
  fs::create_directory(private_dir);
  fs::create_directory(open_dir);
  chmod(private_dir.c_str(), 0700);
  chmod(open_dir.c_str(), 0755);
  fs::create_directory_symlink(private_dir, link);
  // The socket is "<folder>/<id>-siw".
  const std::size_t longest = 107 - 1 - id.size() - 4;
  const fs::path longest_dir = private_folder_of_length(temp / "a", longest);
  const fs::path too_long_dir = private_folder_of_length(temp / "b", longest + 1);
  struct Case {
    std::optional<std::string> variable;
    fs::path expected;
  };
  const Case cases[] = {
      {private_dir.string(), private_dir},
      {longest_dir.string(), longest_dir},
      {too_long_dir.string(), fallback},  // the socket's path would not fit an address
      {open_dir.string(), fallback},      // readable by others
      {link.string(), fallback},          // a link, wherever it leads
      {"relative/run", fallback},         // not absolute
      {"", fallback},
      {(temp / "missing").string(), fallback},
      {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    c.variable ? setenv("XDG_RUNTIME_DIR", c.variable->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    auto folder = runtime_folder(id);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(*folder, c.expected) << c.variable.value_or("(unset)");
  }
  struct stat info{};
  ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
}

TEST_F(RuntimeFolder, CopiesGivenOneTooLongForTheSocketMeetInTheFolderInTmp) {
  const fs::path deep = private_folder_of_length(temp, 150);
  Probe first(deep, id);
  ASSERT_TRUE(first.line_starting("first")) << ::testing::PrintToString(first.all_lines());
  EXPECT_TRUE(fs::exists(fallback / (id + "-sim")));
  EXPECT_TRUE(fs::exists(fallback / (id + "-siw")));
  Probe second(deep, id, {"--again"});
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.all_lines(), std::vector<std::string>{});
  const auto launch = first.line_starting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->ends_with("|" QV_PROBE "|--again")) << *launch;
  first.signal(SIGTERM);
  EXPECT_TRUE(first.line_starting("exit"));
  EXPECT_EQ(first.exit_status(), 0);
}

TEST_F(RuntimeFolder, AFolderInTmpOfTheUsersOwnIsMadePrivate) {
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(mkdir(fallback.c_str(), 0755), 0);
  chmod(fallback.c_str(), 0755);
  ASSERT_TRUE(runtime_folder(id).ok());
  struct stat info{};
  ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(RuntimeFolder, AFolderInTmpThatOthersMayWriteInIsRefused) {
  unsetenv("XDG_RUNTIME_DIR");
  for (mode_t mode : {0777, 0770, 0703, 01777}) {
    ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
    chmod(fallback.c_str(), mode);
    auto folder = runtime_folder(id);
    EXPECT_FALSE(folder.ok()) << std::oct << mode;
    if (!folder.ok()) {
      EXPECT_NE(folder.error().message.find("others may write"), std::string::npos);
    }
    // Left as it was: what others put there stays theirs to see.
    struct stat info{};
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    rmdir(fallback.c_str());
  }
}

TEST_F(RuntimeFolder, ALinkOrAFileInTmpIsRefused) {
  unsetenv("XDG_RUNTIME_DIR");
  fs::create_directory_symlink(temp, fallback);
  EXPECT_FALSE(runtime_folder(id).ok());
  fs::remove(fallback);
  std::ofstream(fallback.string()) << "x";
  EXPECT_FALSE(runtime_folder(id).ok());
}

TEST_F(RuntimeFolder, AFolderInTmpOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Someone else (root) made the folder that "nobody" would use.
  const std::string planted = "/tmp/" + id + "-" + std::to_string(kNobody);
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  chmod(planted.c_str(), 0777);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    unsetenv("XDG_RUNTIME_DIR");
    auto folder = runtime_folder(id);
    if (folder.ok()) _exit(1);
    if (folder.error().message.find("another user") == std::string::npos) _exit(2);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Nothing was changed in the planted folder.
  struct stat info{};
  ASSERT_EQ(lstat(planted.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
}

}  // namespace
}  // namespace qv::single_instance

// The guard on Linux alone: a first copy that goes away between search and send, the lock and
// the socket held by others, the activation token, and the runtime folder's rules (the
// session's, or a folder of the shell's own in the user's cache). The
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
#include <functional>
#include <optional>
#include <thread>

#include "single_instance/channel_posix.h"
#include "single_instance/socket_paths.h"
#include "single_instance/runtime_folder_posix.h"
#include "single_instance/single_instance_guard.h"
#include "single_instance/probe_copy.h"
#include "support/temp_folder.h"

namespace qv::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

fs::path lock_path(const fs::path& runtime, const std::string& id) {
  return runtime / (id + "-sim");
}
fs::path socket_path(const fs::path& runtime, const std::string& id) {
  return runtime / (id + "-siw");
}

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

std::string this_host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

/// True when `fd` holds the folder at `path`.
bool holds(const UniqueFd& fd, const fs::path& path) {
  struct stat held {
  }, named{};
  return fd && fstat(fd.get(), &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/// Sets XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME for one test, and puts them back after. The
/// home and the cache are the test's own folders.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables)
      saved.push_back(getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
    home = temp / "home";
    cache = temp / "cache";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    fallback = cache / id / host_folder_name(this_host());
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i)
      saved[i] ? setenv(kVariables[i], saved[i]->c_str(), 1) : unsetenv(kVariables[i]);
    std::error_code ignored;
    for (const uid_t uid : {geteuid(), kNobody}) {
      const fs::path in_tmp = "/tmp/" + id + "-" + std::to_string(uid);
      fs::remove_all(in_tmp, ignored);
      fs::remove(in_tmp, ignored);
    }
  }
  static constexpr const char* kVariables[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved;
  qv::testing::TempFolder temp_folder;
  const fs::path& temp = temp_folder.path();
  fs::path home, cache;
  std::string id = "qv-probe-" + std::to_string(getpid());
  fs::path fallback;
};

TEST_F(RuntimeFolder, IsTheUsersPrivateRuntimeFolderOrAFolderOfItsOwnInTheCache) {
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
    EXPECT_EQ(folder->path, c.expected) << c.variable.value_or("(unset)");
    EXPECT_TRUE(holds(folder->folder, c.expected)) << c.variable.value_or("(unset)");
  }
  // The application's cache folder and the host's folder in it, each the user's alone.
  for (const fs::path& made : {fallback.parent_path(), fallback}) {
    struct stat info {};
    ASSERT_EQ(lstat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(info.st_uid, geteuid()) << made;
  }
}

TEST_F(RuntimeFolder, TheCacheFolderFollowsTheXdgRule) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string host = host_folder_name(this_host());
  struct Case {
    std::optional<std::string> cache_home;
    fs::path expected;
  };
  const Case cases[] = {
      {(temp / "elsewhere").string(), temp / "elsewhere" / id / host},
      {"relative/cache", home / ".cache" / id / host},  // not absolute: ignored, as XDG says
      {"", home / ".cache" / id / host},
      {std::nullopt, home / ".cache" / id / host},
  };
  for (const Case& c : cases) {
    c.cache_home ? setenv("XDG_CACHE_HOME", c.cache_home->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    auto folder = runtime_folder(id);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(folder->path, c.expected) << c.cache_home.value_or("(unset)");
  }
}

TEST(HostFolderName, CarriesTheHostNameAsOneNameOfItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"vm", "runtime-vm"},     {"Build-7.example_lan", "runtime-Build-7.example_lan"},
      {"a/b", "runtime-a%2Fb"}, {"a%2Fb", "runtime-a%252Fb"},  // never the same as "a/b"
      {"..", "runtime-.."},     {"h\xc3\xa9 t", "runtime-h%C3%A9%20t"},
      {"", "runtime-"},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(host_folder_name(host), name) << host;
}

TEST_F(RuntimeFolder, CopiesWithAVeryLongHomeMeetInItsCache) {
  // Too long for a socket's address, the runtime folder and the home alike: both copies use
  // the cache folder in the home, and find each other there.
  const fs::path long_runtime = private_folder_of_length(temp / "runtime", 150);
  const fs::path long_home = private_folder_of_length(temp / "long-home", 400);
  const fs::path folder = long_home / ".cache" / id / host_folder_name(this_host());
  const std::vector<std::string> environment = {"HOME=" + long_home.string(), "XDG_CACHE_HOME="};
  Probe first(long_runtime, id, {}, environment);
  ASSERT_TRUE(first.line_starting("first")) << ::testing::PrintToString(first.all_lines());
  EXPECT_TRUE(fs::exists(folder / (id + "-sim")));
  EXPECT_TRUE(fs::is_socket(folder / (id + "-siw")));
  EXPECT_FALSE(fs::exists("/tmp/" + id + "-" + std::to_string(geteuid())));
  Probe second(long_runtime, id, {"--again"}, environment);
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.all_lines(), std::vector<std::string>{});
  const auto launch = first.line_starting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->ends_with("|" QV_PROBE "|--again")) << *launch;
  first.signal(SIGTERM);
  EXPECT_TRUE(first.line_starting("exit"));
  EXPECT_EQ(first.exit_status(), 0);
  EXPECT_FALSE(fs::exists(folder / (id + "-siw")));
}

TEST_F(RuntimeFolder, CopiesOnTwoHostsSharingAHomeNeverMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a copy a host name of its own";
  const std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_CACHE_HOME="};
  Probe on_a(temp / "missing", id, {}, environment, {}, {.host_name = "host-a"});
  ASSERT_TRUE(on_a.line_starting("first")) << ::testing::PrintToString(on_a.all_lines());
  // Another computer with the same home: a first copy of its own, in a folder of its own.
  Probe on_b(temp / "missing", id, {}, environment, {}, {.host_name = "host-b"});
  ASSERT_TRUE(on_b.line_starting("first")) << ::testing::PrintToString(on_b.all_lines());
  for (const char* host : {"host-a", "host-b"}) {
    const fs::path folder = home / ".cache" / id / host_folder_name(host);
    EXPECT_TRUE(fs::is_socket(folder / (id + "-siw"))) << host;
  }
  // The same computer again: handed over to its own first copy.
  Probe again_a(temp / "missing", id, {"--again"}, environment, {}, {.host_name = "host-a"});
  EXPECT_EQ(again_a.exit_status(), 0);
  EXPECT_EQ(again_a.all_lines(), std::vector<std::string>{});
  const auto launch = on_a.line_starting("launch");
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->ends_with("|" QV_PROBE "|--again")) << *launch;
}

TEST_F(RuntimeFolder, AFolderInTmpMadeFirstByAnotherUserDoesNotStopTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Someone else (root) made the name that "nobody" once used, in every form it could take.
  const fs::path planted = "/tmp/" + id + "-" + std::to_string(kNobody);
  const fs::path nobody_home = temp / "nobody-home";
  mkdir(nobody_home.c_str(), 0700);
  ASSERT_EQ(chown(nobody_home.c_str(), kNobody, kNobody), 0);
  chmod(temp.c_str(), 0711);  // "nobody" passes through to its home
  const std::vector<std::string> environment = {"HOME=" + nobody_home.string(), "XDG_CACHE_HOME="};
  const fs::path runtime = temp / "root-runtime";  // someone else's: passed over
  mkdir(runtime.c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a folder of root's, 0700", [&] { mkdir(planted.c_str(), 0700); }},
      {"a folder of root's, 0777",
       [&] {
         mkdir(planted.c_str(), 0777);
         chmod(planted.c_str(), 0777);
       }},
      {"a link to root's folder", [&] { fs::create_directory_symlink(runtime, planted); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const fs::perms before = fs::symlink_status(planted).permissions();
    {
      Probe first(runtime, id, {}, environment, {}, {.user = kNobody});
      ASSERT_TRUE(first.line_starting("first")) << ::testing::PrintToString(first.all_lines());
      Probe second(runtime, id, {"--again"}, environment, {}, {.user = kNobody});
      EXPECT_EQ(second.exit_status(), 0);
      EXPECT_TRUE(first.line_starting("launch"));
      first.signal(SIGTERM);
      EXPECT_EQ(first.exit_status(), 0);
    }
    struct stat made {};
    const fs::path folder = nobody_home / ".cache" / id / host_folder_name(this_host());
    ASSERT_EQ(lstat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    // Nothing was changed in what was planted, nor where it leads.
    EXPECT_EQ(fs::symlink_status(planted).permissions(), before);
    if (fs::is_directory(planted)) {
      EXPECT_TRUE(fs::is_empty(planted));
    }
    fs::remove(planted);
  }
}

TEST_F(RuntimeFolder, AFolderInTheCacheThatIsNotTheUsersAloneIsRefusedAndLeftAsItWas) {
  unsetenv("XDG_RUNTIME_DIR");
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    const char* why;
    bool needs_root = false;
  };
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directory(elsewhere);
  const auto folder_of_mode = [](mode_t mode) {
    return [mode](const fs::path& folder) {
      mkdir(folder.c_str(), 0700);
      chmod(folder.c_str(), mode);
    };
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& folder) { fs::create_directory_symlink(elsewhere, folder); },
       "it is a link"},
      {"a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; },
       "it is not a folder"},
      {"0777", folder_of_mode(0777), "others may write in it"},
      {"0770", folder_of_mode(0770), "others may write in it"},
      {"0703", folder_of_mode(0703), "others may write in it"},
      {"01777", folder_of_mode(01777), "others may write in it"},
      {"another user's",
       [](const fs::path& folder) {
         mkdir(folder.c_str(), 0700);
         (void)chown(folder.c_str(), kNobody, kNobody);
       },
       "it belongs to another user", true},
  };
  // Either of the two folders: the application's cache folder, or the host's folder in it.
  for (const fs::path& place : {fallback.parent_path(), fallback}) {
    for (const Case& c : cases) {
      if (c.needs_root && geteuid() != 0) continue;  // only root can give a folder away
      SCOPED_TRACE(std::string(c.what) + " at " + place.string());
      fs::remove_all(cache);
      fs::create_directories(place.parent_path());
      c.make(place);
      const fs::perms before = fs::symlink_status(place).permissions();
      auto folder = runtime_folder(id);
      ASSERT_FALSE(folder.ok());
      EXPECT_NE(folder.error().message.find(place.string() + ": " + c.why), std::string::npos)
          << folder.error().message;
      // Left as it was: what others put there stays theirs to see.
      EXPECT_EQ(fs::symlink_status(place).permissions(), before);
      if (fs::is_directory(fs::symlink_status(place))) {
        EXPECT_TRUE(fs::is_empty(place));
      }
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
}

TEST_F(RuntimeFolder, AFolderInTheCacheOfTheUsersOwnIsMadePrivate) {
  unsetenv("XDG_RUNTIME_DIR");
  fs::create_directories(fallback);
  for (const fs::path& folder : {fallback.parent_path(), fallback}) chmod(folder.c_str(), 0755);
  ASSERT_TRUE(runtime_folder(id).ok());
  for (const fs::path& folder : {fallback.parent_path(), fallback}) {
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace qv::single_instance

#include "toolkit/gtk/web_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include <glib.h>

#include "os/unique_fd_posix.h"

extern char** environ;

namespace qv::toolkit::gtk {
namespace {

using Clock = std::chrono::steady_clock;
using os::UniqueFd;

constexpr const char* kBubblewrap = "/usr/bin/bwrap";
// Bubblewrap ends within tens of milliseconds; this only bounds one that hangs.
constexpr std::chrono::seconds kLimit{5};
// Enough for bubblewrap's complaint; the rest is read and dropped.
constexpr std::size_t kMaxComplaint = 4096;
// What WebKitGTK 2.50 puts below the runtime folder as its longest socket's path (mkdtemp's six
// characters included).
constexpr std::string_view kLongestSocket = "/webkitgtk/a11y-proxy-XXXXXX";

/// The first line of `text` without its surrounding blanks; anything not UTF-8 stays as the
/// bytes it was (a line on standard error, not a string for a UI).
std::string first_line(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text = text.substr(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  return std::string(text.substr(0, text.find_last_not_of(" \t") + 1));
}

/// WebKit keeps the sandbox's files in the runtime folder (g_get_user_runtime_dir) and hands
/// folders in it to bubblewrap, which gives up on one it may not look into: WebKit then ends
/// the program as if bubblewrap could not start at all. A folder of another user's is taken as
/// one that cannot be used; root may write anywhere, but the files are not root's to put there.
std::optional<std::string> runtime_folder_problem() {
  // GLib makes the folder when it falls back to the cache folder.
  const char* folder = g_get_user_runtime_dir();
  struct stat info {};
  if (::stat(folder, &info) != 0)
    return std::string("cannot use the runtime folder ") + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode))
    return std::string("cannot use the runtime folder ") + folder + ": it is not a folder";
  if (info.st_uid != ::geteuid())
    return std::string("cannot use the runtime folder ") + folder + ": it belongs to another user";
  // The longest socket WebKit binds there for a sandboxed page is the accessibility bus's
  // proxy; a path too long for a socket address, and WebKit ends the program at the first page.
  if (std::strlen(folder) + kLongestSocket.size() >= sizeof(sockaddr_un::sun_path))
    return std::string("cannot use the runtime folder ") + folder +
           ": its path is too long for the sandbox's sockets";
  return std::nullopt;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

struct WebSandboxCheck::State {
  Clock::time_point deadline;
  pid_t pid = -1;  // until reaped
  UniqueFd complaints;
  std::optional<std::string> start_failure;

  /// The exit status once bubblewrap has ended, waiting no later than the deadline.
  std::optional<int> reap() {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        pid = -1;
        return status;
      }
      if (got < 0 && errno != EINTR) {
        pid = -1;
        return std::nullopt;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      ::poll(nullptr, 0, 1);
    }
  }

  ~State() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Reaped if it is gone already; otherwise it stays a zombie rather than hold up the caller.
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
  }
};

WebSandboxCheck::WebSandboxCheck() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.deadline = Clock::now() + kLimit;
  if ((s.start_failure = runtime_folder_problem())) return;
  // What WebKit asks of bubblewrap for a web process: new PID, IPC, UTS and network
  // namespaces (a mount namespace comes with every bubblewrap), its own /proc, /dev and /tmp.
  // --die-with-parent: stopping a bubblewrap that hangs ends what it started too.
  const char* argv[] = {kBubblewrap,
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "--tmpfs",
                        "/tmp",
                        "--unshare-pid",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--unshare-net",
                        "--die-with-parent",
                        "--",
                        "true",
                        nullptr};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    s.start_failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  s.complaints = UniqueFd(ends[0]);
  UniqueFd write_end(ends[1]);

  // posix_spawn: no copy of this process's page tables, and an exec failure comes back here.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  posix_spawnattr_init(&attributes);
  // The shell's own signal handling is not bubblewrap's.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = ::posix_spawn(&s.pid, kBubblewrap, &actions, &attributes,
                                  const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    s.pid = -1;
    s.start_failure = std::string("cannot run ") + kBubblewrap + ": " + std::strerror(error);
  }
}

WebSandboxCheck::~WebSandboxCheck() = default;

std::optional<std::string> WebSandboxCheck::problem() {
  State& s = *state_;
  if (s.start_failure) return s.start_failure;
  // Its complaint, until it closes standard error (it has then ended).
  std::string complaint;
  for (;;) {
    pollfd ready{.fd = s.complaints.get(), .events = POLLIN, .revents = 0};
    const int n = ::poll(&ready, 1, milliseconds_until(s.deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the deadline, or a poll that cannot work: the wait below decides
    char chunk[1024];
    const ssize_t got = ::read(s.complaints.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (complaint.size() < kMaxComplaint) complaint.append(chunk, static_cast<std::size_t>(got));
  }
  const std::optional<int> status = s.reap();
  if (!status) {
    if (s.pid > 0)
      return std::string(kBubblewrap) + " did not finish within " + std::to_string(kLimit.count()) +
             " seconds";
    return std::string("cannot learn how ") + kBubblewrap + " ended";
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::nullopt;
  std::string why = first_line(complaint);
  if (why.empty())
    why = WIFSIGNALED(*status) ? "it was ended by signal " + std::to_string(WTERMSIG(*status))
                               : "it failed without saying why";
  return "bubblewrap cannot make the namespaces it needs (" + why + ")";
}

}  // namespace qv::toolkit::gtk

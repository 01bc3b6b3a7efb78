// The watchdog: the parent of a child that must not outlive the process that started it (the
// agents server, started by the shell), and the subreaper of everything that child starts.
//
// Why the child's parent. Linux hands an orphan to the nearest living ancestor that has made
// itself a subreaper (PR_SET_CHILD_SUBREAPER), and nothing else keeps track of a process that
// has left its parent's process group and lost its parent. Only an ancestor of the child can
// therefore find all of its descendants, and it must outlive the shell, which a SIGKILL ends
// before it can act. So the shell starts the watchdog; the watchdog leaves its starter (which
// exits at once, so the watchdog is not the shell's child and the shell never collects it),
// makes itself a subreaper, and starts the child in a process group of its own. Whatever of the
// child's tree loses its parent becomes the watchdog's child. The shell's own children (the web
// engine's processes) have nothing to do with any of this.
//
// The child's status. The watchdog sees the child end through waitid(WNOWAIT), writes the status
// to the status pipe, and collects the child only once the shell has closed its end (it has the
// status, or has dropped the child): until then the child's number, which is its group's too,
// cannot be reused, so the shell's SIGTERM and SIGKILL to that group (its stop) never reach
// another program. Every other child of the watchdog is an orphan, collected by its own number
// as it ends, never with waitid(P_ALL) while the child's status is still owed.
//
// The shell's end. The lifeline reads end of file once the shell has gone, however it ended.
// The watchdog then sends SIGTERM to every descendant still in the shell's session, waits until
// none is left or 5 s have passed, and sends SIGKILL to what remains, again until nothing
// remains; then it exits. A process that made a session of its own (setsid) left on purpose,
// and everything it starts is outside the session too: those are never signalled.
//
// Finding them without pid reuse. Descendants are read from /proc/<pid>/task/*/children (or,
// on a kernel without those files, from every process's parent), from the watchdog down. A
// child of the watchdog cannot be reused before the watchdog collects it. Below that, each
// process is opened as a pidfd first, and only then is its /proc entry read: it must name the
// expected parent while that parent's own pidfd shows it alive. Then the pidfd holds the very
// process that was read, and a signal through it reaches that process or nothing. (On a kernel
// without pidfds only the watchdog's own children are signalled; SIGKILL makes the tree fold
// onto the watchdog a level at a time, so each one is still reached.)
//
// Events, never timers while idle. The watchdog sleeps in poll on the lifeline, the status pipe
// (its reader closing) and a signalfd of SIGCHLD. At the end, the last descendant to die is
// always the watchdog's child at that moment (its parent is the watchdog or another live
// descendant), so its SIGCHLD wakes the watchdog; the 5 s grace is the one time-out.
//
// Early end. Once the child has been collected and no child of the watchdog is in the session
// any more, nothing in the session can appear below it again (a process outside the session
// cannot start one inside it), and the watchdog exits: an attempt that leaves nothing behind
// leaves no watchdog either. Earlier attempts' leftovers keep their watchdog until the shell
// ends (a server that settles may leave the process that serves the window).
//
// It runs in the qv-watchdog program or in a forked copy of a multi-threaded process, so it
// calls only async-signal-safe functions, and makes processes with a raw clone (no fork
// handlers of the copied process's libraries).
#include "process/watchdog_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/unique_fd_posix.h"

#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace qv::process {
namespace {

using os::UniqueFd;

constexpr long kGraceMs = 5000;
// Deeper descendants are reached once those above them have ended and they fold up.
constexpr int kMaxDepth = 32;

// --- Async-signal-safe helpers ------------------------------------------------------------

// A new process as fork makes one, without the fork handlers of the libraries of the process it
// copies (in a copy of the shell they could wait for locks of threads that are not there).
// ThreadSanitizer's builds fork: it must see every new process.
pid_t new_process() {
#ifdef QV_THREAD_SANITIZER
  return ::fork();
#else
  return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// A /proc path built without allocation.
struct ProcPath {
  char text[80] = "/proc/";
  int length = 6;

  ProcPath& add(const char* part) {
    while (*part && length < static_cast<int>(sizeof text) - 1) text[length++] = *part++;
    text[length] = '\0';
    return *this;
  }
  ProcPath& add(long number) {
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + number % 10);
    while ((number /= 10) > 0);
    while (count > 0 && length < static_cast<int>(sizeof text) - 1)
      text[length++] = digits[--count];
    text[length] = '\0';
    return *this;
  }
};

// The number a name of digits spells; 0 for any other name.
pid_t number_of(const char* name) {
  pid_t number = 0;
  if (*name < '1' || *name > '9') return 0;
  for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
  return *name == '\0' ? number : 0;
}

struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
};

// /proc/<pid>/stat: "pid (name) state parent group session ...". The name may hold anything, so
// the fields are read after its last ')'.
bool read_stat(pid_t pid, ProcessStat& stat) {
  const ProcPath path = ProcPath().add(pid).add("/stat");
  const UniqueFd file(::open(path.text, O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  char buffer[512];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return false;
  buffer[got] = '\0';
  const char* at = std::strrchr(buffer, ')');
  if (!at) return false;
  int field = 0;  // 1: state, 2: parent, 3: group, 4: session
  long values[5] = {};
  for (++at; *at && field < 5; ++at) {
    if (*at == ' ')
      ++field;
    else if (field == 1)
      stat.state = *at;
    else if (field > 1 && *at >= '0' && *at <= '9')
      values[field] = values[field] * 10 + (*at - '0');
  }
  if (field < 5) return false;
  stat.parent = static_cast<pid_t>(values[2]);
  stat.session = static_cast<pid_t>(values[4]);
  return true;
}

bool is_live(const ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

// Calls visit(number) for each entry of `folder` whose name is a number.
template <typename Visit>
void for_each_numbered_entry(const char* folder, Visit&& visit) {
  const UniqueFd dir(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  alignas(8) char entries[2048];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir.get(), entries, sizeof entries);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      if (const pid_t number = number_of(entry->d_name); number > 0) visit(number);
    }
  }
}

// Calls visit(child) for each child of `pid`, of every thread of it.
template <typename Visit>
void for_each_child(pid_t pid, bool children_files, Visit&& visit) {
  if (!children_files) {
    for_each_numbered_entry("/proc", [&](pid_t other) {
      ProcessStat stat;
      if (read_stat(other, stat) && stat.parent == pid) visit(other);
    });
    return;
  }
  const ProcPath tasks = ProcPath().add(pid).add("/task");
  for_each_numbered_entry(tasks.text, [&](pid_t thread) {
    const ProcPath path = ProcPath().add(pid).add("/task/").add(thread).add("/children");
    const UniqueFd file(::open(path.text, O_RDONLY | O_CLOEXEC));
    if (!file) return;
    char buffer[256];
    pid_t number = 0;
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] >= '0' && buffer[i] <= '9') {
          number = number * 10 + (buffer[i] - '0');
        } else if (number > 0) {
          visit(number);
          number = 0;
        }
      }
    }
    if (number > 0) visit(number);
  });
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool has_ended(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) != 0;  // readable once it has ended; an error counts as ended
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
}

// The report of a start that made no child.
[[noreturn]] void fail_without_child(Stage stage, int code) {
  const std::int32_t none = 0;
  const StartFailure failure{static_cast<int>(stage), code};
  write_all(kWatchdogReport, &none, sizeof none);
  write_all(kWatchdogReport, &failure, sizeof failure);
  ::_exit(0);
}

// --- The child's start --------------------------------------------------------------------

[[noreturn]] void fail_start(Stage stage, int code) {
  const StartFailure failure{static_cast<int>(stage), code};
  write_all(kWatchdogReport, &failure, sizeof failure);
  ::_exit(127);
}

// In the new process: its id first, so that the report names it whatever follows; then a group
// of its own, the watchdog's death as its own, default signals, its folder, its program.
[[noreturn]] void start_child(const ServerStart& start, pid_t watchdog) {
  const std::int32_t self = ::getpid();
  write_all(kWatchdogReport, &self, sizeof self);
  if (::setpgid(0, 0) != 0) fail_start(Stage::Group, errno);
  // Should the watchdog be ended before the shell, the child goes with it: the shell then reads
  // its status as SIGKILL, which is what it was.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != watchdog) fail_start(Stage::ParentGone, ESRCH);
  struct sigaction normal {};
  normal.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &normal, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (start.working_directory[0] != '\0' && ::chdir(start.working_directory) != 0)
    fail_start(Stage::Chdir, errno);
  ::execve(start.program, start.argv, start.envp);
  fail_start(Stage::Exec, errno);
}

// --- The watch ----------------------------------------------------------------------------

class Watchdog {
 public:
  // In the watchdog, once it has left its starter.
  void start(const ServerStart& start) {
    self_ = ::getpid();
    session_ = ::getsid(0);
    children_files_ =
        ::access(ProcPath().add(self_).add("/task/").add(self_).add("/children").text, R_OK) == 0;
    sigset_t child_events;
    ::sigemptyset(&child_events);
    ::sigaddset(&child_events, SIGCHLD);
    child_events_.reset(::signalfd(-1, &child_events, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!child_events_) fail_without_child(Stage::ChildEvents, errno);
    // Not the child's: the report's end of file then means its exec.
    for (int fd : {kWatchdogLifeline, kWatchdogStatus, kWatchdogReport})
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const pid_t child = new_process();
    if (child < 0) fail_without_child(Stage::Clone, errno);
    if (child == 0) start_child(start, self_);
    child_ = child;
    ::close(kWatchdogReport);
    status_.reset(kWatchdogStatus);
    // The child's streams are the child's: no copy of its pipes (or of a terminal) stays here.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd) null >= 0 ? ::dup2(null, fd) : ::close(fd);
    if (null > 2) ::close(null);
  }

  [[noreturn]] void watch() {
    for (;;) {
      pollfd events[3] = {
          {kWatchdogLifeline, POLLIN, 0}, {child_events_.get(), POLLIN, 0}, {status_.get(), 0, 0}};
      if (::poll(events, status_ ? 3 : 2, -1) < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ENOMEM) continue;
        end();
      }
      if (events[0].revents != 0 && lifeline_ended()) end();
      if (events[1].revents != 0) drain_child_events();
      if (status_ && events[2].revents != 0) status_.reset();  // its reader has gone
      settle();
    }
  }

 private:
  bool lifeline_ended() {
    char byte;
    const ssize_t got = ::read(kWatchdogLifeline, &byte, 1);
    return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
  }

  void drain_child_events() {
    signalfd_siginfo info;
    while (::read(child_events_.get(), &info, sizeof info) > 0) {
    }
  }

  // After any event while the shell lives: the child's status out, the child collected once the
  // shell has let go of it, ended orphans collected, and the watchdog's end when nothing in the
  // session is left to watch.
  void settle() {
    if (!child_collected_) {
      siginfo_t info{};
      if (!child_ended_ && ::waitid(P_PID, child_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child_) {
        child_ended_ = true;
        const StatusRecord record{info.si_code, info.si_status};
        if (status_) write_all(status_.get(), &record, sizeof record);
      }
      if (child_ended_ && !status_) {
        while (::waitid(P_PID, child_, &info, WEXITED) != 0 && errno == EINTR) {
        }
        child_collected_ = true;
      }
    }
    // Collecting changes the list being read: read it again until a pass collects nothing.
    bool collected = true, in_session = false;
    while (collected) {
      collected = in_session = false;
      for_each_child(self_, children_files_, [&](pid_t pid) {
        if (!child_collected_ && pid == child_) {
          in_session = true;
          return;
        }
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) {
          collected = true;
          return;
        }
        ProcessStat stat;
        if (read_stat(pid, stat) && stat.session == session_) in_session = true;
      });
    }
    if (child_collected_ && !in_session) ::_exit(0);
  }

  // The shell has gone: SIGTERM to every descendant in the session, SIGKILL 5 s later to what
  // remains, until nothing remains.
  [[noreturn]] void end() {
    status_.reset();  // nobody takes the status now; the child is collected with the rest
    collect_all();
    walk(self_, -1, SIGTERM, 0);
    const long deadline = now_ms() + kGraceMs;
    for (long left = kGraceMs; left > 0; left = deadline - now_ms()) {
      drain_child_events();
      collect_all();
      if (walk(self_, -1, 0, 0) == 0) ::_exit(0);
      wait_for_child_events(static_cast<int>(left));
    }
    for (;;) {
      drain_child_events();
      collect_all();
      if (walk(self_, -1, SIGKILL, 0) == 0) ::_exit(0);
      wait_for_child_events(-1);
    }
  }

  void collect_all() {
    siginfo_t info{};
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) info = {};
  }

  void wait_for_child_events(int timeout_ms) {
    pollfd ready{child_events_.get(), POLLIN, 0};
    (void)::poll(&ready, 1, timeout_ms);
  }

  // How many live processes below `parent` are in the session; each gets `signal` unless it is
  // 0. `parent_fd` is the parent's pidfd, or -1 for the watchdog itself.
  int walk(pid_t parent, int parent_fd, int signal, int depth) {
    int found = 0;
    for_each_child(parent, children_files_, [&](pid_t pid) {
      const UniqueFd pidfd(open_pidfd(pid));
      // Without pidfds only the watchdog's own children are held still (see the top).
      if (!pidfd && !(parent_fd < 0 && errno == ENOSYS)) return;
      ProcessStat stat;
      if (!read_stat(pid, stat) || stat.parent != parent) return;
      // Alive after the read, the parent was alive during it: `pid` was its child then.
      if (parent_fd >= 0 && has_ended(parent_fd)) return;
      if (stat.session != session_ || !is_live(stat)) return;
      ++found;
      if (signal != 0) {
        if (pidfd)
          ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
        else
          ::kill(pid, signal);
      }
      if (pidfd && depth < kMaxDepth) found += walk(pid, pidfd.get(), signal, depth + 1);
    });
    return found;
  }

  pid_t self_ = 0;
  pid_t session_ = 0;
  bool children_files_ = true;
  UniqueFd child_events_;
  UniqueFd status_;
  pid_t child_ = 0;
  bool child_ended_ = false;      // its status is written (or owed to nobody)
  bool child_collected_ = false;  // its number may be someone else's now
};

}  // namespace

[[noreturn]] void run_watchdog(const ServerStart& start) {
  // Every signal ignored but SIGCHLD, which is blocked and read from a descriptor: ignoring it
  // would make the system collect ended children at once, statuses and all.
  struct sigaction ignore {
  }, normal{};
  ignore.sa_handler = SIG_IGN;
  normal.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      ::sigaction(sig, sig == SIGCHLD ? &normal : &ignore, nullptr);
  sigset_t child_events;
  ::sigemptyset(&child_events);
  ::sigaddset(&child_events, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_events, nullptr);
  ::close_range(kWatchdogFirstFree, ~0U, 0);

  const pid_t watchdog = new_process();
  if (watchdog < 0) fail_without_child(Stage::Clone, errno);
  if (watchdog > 0) ::_exit(0);
  // Out of the shell's job too: what ends that group does not end the watchdog.
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ::prctl(PR_SET_NAME, "qv-watchdog", 0, 0, 0);
  Watchdog watch;
  watch.start(start);
  watch.watch();
}

}  // namespace qv::process

// The login shell asked on Linux: this process's facts, the shell's start in a session of its
// own, and the wait for its answer.
//
// The shell is started here rather than by process::spawn(), which gives a child a process group
// in this process's session: the login shell needs a session of its own (no controlling
// terminal, so nothing it runs can read from or stop on the user's terminal), its standard error
// on /dev/null, and its exit seen without being reaped, so that its group can be killed while its
// number is still held. The start follows the process layer's: clone(CLONE_VM | CLONE_VFORK),
// raw system calls only until the exec, failures before it reported over a close-on-exec pipe.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "os/own_variables_posix.h"
#include "os/unique_fd_posix.h"
#include "supervision/login_environment.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
#define QV_LOGIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_LOGIN_THREAD_SANITIZER 1
#endif
#endif

namespace qv::supervision {

using os::UniqueFd;

namespace {

os::Error last_error(const char* call) { return os::Error{call, errno}; }

// --- This process's facts -------------------------------------------------------------------

std::optional<std::string> password_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1 << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_shell == nullptr) return std::nullopt;
    return std::string(found->pw_shell);
  }
}

// As spawn() hands it to a child: what this process set for itself alone as the user had it.
Environment environment_for_children() {
  const std::vector<os::UsersVariable>& users = os::users_variables();
  auto own = [&](std::string_view name) {
    return std::any_of(users.begin(), users.end(),
                       [&](const os::UsersVariable& variable) { return variable.name == name; });
  };
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || own(text.substr(0, equals))) continue;
    environment.emplace_back(std::string(text.substr(0, equals)),
                             std::string(text.substr(equals + 1)));
  }
  for (const os::UsersVariable& variable : users)
    if (variable.value) environment.emplace_back(variable.name, *variable.value);
  return environment;
}

// --- Markers --------------------------------------------------------------------------------

os::Result<std::string> random_marker() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error("getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string marker = "qv";
  for (unsigned char byte : bytes) {
    marker += kDigits[byte >> 4];
    marker += kDigits[byte & 15];
  }
  return marker;
}

// --- The shell's start ------------------------------------------------------------------------
//
// What the child runs before its exec shares this process's memory: raw system calls only, no
// wrapper a sanitizer intercepts, nothing written but its own stack.
#define QV_LOGIN_CHILD __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

template <typename T>
QV_LOGIN_CHILD long as_argument(T value) {
  if constexpr (std::is_null_pointer_v<T>)
    return 0;
  else if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<long>(value);
  else
    return static_cast<long>(value);
}

template <typename... Args>
QV_LOGIN_CHILD long raw(long number, Args... args) {
  const long result = ::syscall(number, as_argument(args)...);
  return result == -1 ? -static_cast<long>(errno) : result;
}

enum class Step : int { Session, ParentGone, Streams, Exec };

struct StartFailure {
  int step;
  int code;
};

struct ShellStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* home;  // empty: stay
  long parent;
  int out_fd;    // the pipe's write end, 3 or above
  int error_fd;  // 3 or above
};

[[noreturn]] QV_LOGIN_CHILD void fail(int error_fd, Step step, long error) {
  const StartFailure failure{static_cast<int>(step), static_cast<int>(-error)};
  raw(SYS_write, error_fd, &failure, sizeof failure);
  for (;;) ::syscall(SYS_exit_group, 127);
}

struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// dup2 through dup3; onto itself only clears close-on-exec.
QV_LOGIN_CHILD long move_fd(long from, int to) {
  if (from == to) return raw(SYS_fcntl, to, F_SETFD, 0);
  return raw(SYS_dup3, from, to, 0);
}

QV_LOGIN_CHILD int run_shell(void* data) {
  const auto* start = static_cast<const ShellStart*>(data);
  const int failure = start->error_fd;
  if (long r = raw(SYS_setsid); r < 0) fail(failure, Step::Session, r);
  // Should this thread end before the shell does, the shell goes with it.
  raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (raw(SYS_getppid) != start->parent) fail(failure, Step::ParentGone, -ESRCH);
  const KernelSigaction normal{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      raw(SYS_rt_sigaction, sig, &normal, nullptr, sizeof normal.mask);
  const std::uint64_t none = 0;
  raw(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

  const long in = raw(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
  if (in < 0) fail(failure, Step::Streams, in);
  if (long r = move_fd(in, 0); r < 0) fail(failure, Step::Streams, r);
  if (long r = move_fd(start->out_fd, 1); r < 0) fail(failure, Step::Streams, r);
  const long err = raw(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY);
  if (err < 0) fail(failure, Step::Streams, err);
  if (long r = move_fd(err, 2); r < 0) fail(failure, Step::Streams, r);
  // A home that cannot be entered leaves the shell where this process is, as a terminal would.
  if (start->home[0] != '\0') raw(SYS_chdir, start->home);
  if (raw(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < 65536; ++fd) raw(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  const long r = raw(SYS_execve, start->program, start->argv, start->envp);
  fail(failure, Step::Exec, r);
}

// A close-on-exec pipe whose ends are above the standard streams, which the child's moves
// overwrite (this process may run with one closed).
os::Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error("pipe2");
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return last_error("fcntl");
    end->reset(moved);
  }
  return std::make_pair(std::move(read_end), std::move(write_end));
}

constexpr std::size_t kStackSize = 64 * 1024;
constexpr std::size_t kGuardSize = 4096;

class ChildStack {
 public:
  ChildStack() {
    void* mapped = ::mmap(nullptr, kStackSize + kGuardSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = mapped;
    if (::mprotect(base_, kGuardSize, PROT_NONE) != 0) {
      ::munmap(base_, kStackSize + kGuardSize);
      base_ = nullptr;
    }
  }
  ~ChildStack() {
    if (base_) ::munmap(base_, kStackSize + kGuardSize);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  void* top() const {
    return base_ ? static_cast<char*>(base_) + kGuardSize + kStackSize : nullptr;
  }

 private:
  void* base_ = nullptr;
};

const char* step_call(int step) {
  switch (static_cast<Step>(step)) {
    case Step::Session:
      return "setsid";
    case Step::ParentGone:
      return "prctl";
    case Step::Streams:
      return "dup2";
    case Step::Exec:
      return "execve";
  }
  return "clone";
}

void reap(pid_t pid, int* status) {
  int ignored;
  while (::waitpid(pid, status ? status : &ignored, 0) < 0 && errno == EINTR) {
  }
}

// A started shell: its id and the read end of its standard output.
struct StartedShell {
  pid_t pid;
  UniqueFd output;
};

os::Result<StartedShell> start_shell(const LoginShellAsk& ask, const std::string& command) {
  std::vector<std::string> strings;
  strings.push_back(ask.shell);
  for (const std::string& argument : ask.switches) strings.push_back(argument);
  strings.push_back(command);
  const std::size_t argc = strings.size();
  for (const auto& [name, value] : ask.environment) strings.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::size_t i = 0; i < strings.size(); ++i)
    (i < argc ? argv : envp).push_back(strings[i].data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  auto output = make_pipe();
  if (!output) return output.error();
  auto report = make_pipe();
  if (!report) return report.error();
  ChildStack stack;
  if (!stack.top()) return os::Error{"mmap", ENOMEM};
  ShellStart start{ask.shell.c_str(),
                   argv.data(),
                   envp.data(),
                   ask.home.c_str(),
                   static_cast<long>(::getpid()),
                   output->second.get(),
                   report->second.get()};
#ifdef QV_LOGIN_THREAD_SANITIZER
  // ThreadSanitizer takes any clone for a fork of its own state: its builds fork.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(run_shell(&start));
#else
  const pid_t pid = ::clone(run_shell, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#endif
  if (pid < 0) return last_error("clone");
  output->second.reset();
  report->second.reset();
  StartFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n =
        ::read(report->first.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof failure) {
    reap(pid, nullptr);
    return os::Error{step_call(failure.step), failure.code};
  }
  return StartedShell{pid, std::move(output->first)};
}

// --- The wait for the answer ------------------------------------------------------------------

// Finds the end marker after the start marker as the output grows, without reading it again.
class MarkerWatch {
 public:
  explicit MarkerWatch(const LoginMarkers& markers) : markers_(markers) {}
  bool end_seen() const noexcept { return end_seen_; }
  void look(const std::string& output) {
    if (end_seen_) return;
    if (!start_at_) {
      const auto at = output.find(markers_.start, start_from_);
      if (at == std::string::npos) {
        start_from_ = tail_from(output, markers_.start);
        return;
      }
      start_at_ = at;
      end_from_ = at + markers_.start.size();
    }
    const auto at = output.find(markers_.end, end_from_);
    if (at != std::string::npos)
      end_seen_ = true;
    else
      end_from_ = std::max(end_from_, tail_from(output, markers_.end));
  }

 private:
  // Where a marker that the next bytes complete may begin.
  static std::size_t tail_from(const std::string& output, const std::string& marker) {
    return output.size() < marker.size() ? 0 : output.size() - marker.size() + 1;
  }
  const LoginMarkers& markers_;
  std::optional<std::size_t> start_at_;
  std::size_t start_from_ = 0;
  std::size_t end_from_ = 0;
  bool end_seen_ = false;
};

process::ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {process::ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return {process::ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

enum class Ending { Answered, TimedOut, TooMuch };

// Reads the shell's output until the end marker has been read and the shell has exited, the
// time limit has passed, or the output passed its bound. What comes after the end marker is
// read (a shell blocked on a full pipe would never exit) but not kept. The shell is not reaped.
Ending read_answer(pid_t pid, int output_fd, const LoginMarkers& markers,
                   std::chrono::steady_clock::time_point deadline, std::string& output) {
  // The shell's exit as an event; kernels before 5.3 have no pidfd, and are asked every 10 ms.
  const UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  MarkerWatch watch(markers);
  bool pipe_open = true, exited = false;
  char buffer[65536];
  for (;;) {
    if (!exited && !exit_fd) exited = has_exited(pid);
    if (exited && watch.end_seen()) return Ending::Answered;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Ending::TimedOut;
    int timeout =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    // Once the shell has gone, all it wrote is in the pipe: what is there now is its answer.
    if (exited)
      timeout = 0;
    else if (!exit_fd)
      timeout = std::min(timeout, 10);
    pollfd fds[2] = {{pipe_open ? output_fd : -1, POLLIN, 0},
                     {exited ? -1 : exit_fd.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Ending::TimedOut;  // cannot wait: as if the time had passed
    if (ready == 0) {
      if (exited) return Ending::Answered;  // drained, without the end marker
      continue;
    }
    if (fds[1].revents != 0) exited = true;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(output_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe_open = false;
      } else if (!watch.end_seen()) {
        if (output.size() + static_cast<std::size_t>(n) > kLoginOutputLimit) return Ending::TooMuch;
        output.append(buffer, static_cast<std::size_t>(n));
        watch.look(output);
      }
    }
  }
}

}  // namespace

LoginPlan plan_login_environment() {
  LoginFacts facts;
  constexpr const char* kStreams[] = {"standard input", "standard output", "standard error"};
  for (int fd = 0; fd < 3 && facts.terminal_stream.empty(); ++fd)
    if (::isatty(fd)) facts.terminal_stream = kStreams[fd];
  facts.environment = environment_for_children();
  facts.password_shell = password_shell();
  facts.process_id = ::getpid();
  return plan_login_ask(facts);
}

LoginEnvironment ask_login_shell(const LoginShellAsk& ask) {
  LoginEnvironment answer{.outcome = {.shell = ask.shell}};
  LoginOutcome& outcome = answer.outcome;
  const auto deadline = std::chrono::steady_clock::now() + ask.time_limit;
  auto start_marker = random_marker();
  auto end_marker = random_marker();
  if (!start_marker || !end_marker) {
    outcome.result = LoginResult::CouldNotStart;
    outcome.error = start_marker ? end_marker.error() : start_marker.error();
    return answer;
  }
  const LoginMarkers markers{std::move(*start_marker), std::move(*end_marker)};
  auto shell = start_shell(ask, login_command(markers));
  if (!shell) {
    outcome.result = LoginResult::CouldNotStart;
    outcome.error = shell.error();
    return answer;
  }
  std::string output;
  const Ending ending = read_answer(shell->pid, shell->output.get(), markers, deadline, output);
  // While the shell is unreaped its number, its group's too, is nobody else's.
  ::kill(-shell->pid, SIGKILL);
  int status = 0;
  reap(shell->pid, &status);

  switch (ending) {
    case Ending::TimedOut:
      outcome.result = LoginResult::TimedOut;
      outcome.time_limit = ask.time_limit;
      return answer;
    case Ending::TooMuch:
      outcome.result = LoginResult::OutputTooLarge;
      return answer;
    case Ending::Answered:
      break;
  }
  outcome.status = decode(status);
  if (!outcome.status.success()) {
    outcome.result = LoginResult::ExitFailed;
    return answer;
  }
  std::optional<Environment> variables = parse_login_output(output, markers);
  if (!variables) {
    outcome.result = LoginResult::NoEndMarker;
    return answer;
  }
  outcome.result = LoginResult::Used;
  outcome.variables = variables->size();
  answer.variables = std::move(*variables);
  return answer;
}

Environment agents_server_overlay(const LoginEnvironment& login) {
  if (!login.outcome.used()) return {};
  std::vector<std::string> own_names;
  for (const os::UsersVariable& variable : os::users_variables())
    own_names.push_back(variable.name);
  return login_overlay(login.variables, own_names);
}

}  // namespace qv::supervision

// Child processes on Linux: started and exec'd from one long-lived thread, pipes, process
// groups, the parent-death signal and the group watchdog. Everything POSIX of the shell lives
// here.
//
// Between start and exec the code runs beside (or, for a watchdog without its program, in a
// copy of) a multi-threaded process, so it calls only async-signal-safe functions: no
// allocation, no locks, no stdio.
#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "os/own_variables_posix.h"
#include "os/unique_fd_posix.h"
#include "process/watchdog_posix.h"
#include "text/utf8.h"

extern char** environ;

namespace qv::process {

using os::UniqueFd;

// The one maker of Child records.
struct ChildAccess {
  static Child make(std::int64_t id) {
    Child child;
    child.id_ = id;
    return child;
  }
};

namespace {

// --- Small owners ------------------------------------------------------------------------


os::Error last_error(const char* call) { return os::Error{call, errno}; }

// A close-on-exec pipe whose ends are both at `lowest` or above (by default above the standard
// streams, so that dup2 onto 0, 1 and 2 in the child never meets one of them: this process may
// run with a standard stream closed).
os::Result<std::pair<UniqueFd, UniqueFd>> make_pipe(int lowest = 3) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error("pipe2");
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() >= lowest) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, lowest);
    if (moved < 0) return last_error("fcntl");
    end->reset(moved);
  }
  return std::make_pair(std::move(read_end), std::move(write_end));
}

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

// --- What the started children run before exec ---------------------------------------------
//
// A child starts as clone(CLONE_VM | CLONE_VFORK) on a stack of its own, as posix_spawn does:
// it shares this process's memory until its exec, and the spawner thread waits meanwhile. A
// fork would copy the page tables of a process that holds a browser engine, stall the other
// threads while it does, and make each page they write afterwards fault once more.
//
// Sharing the memory, the child must change none of it but its own stack, so it makes raw
// system calls only: no wrapper that a sanitizer intercepts, no signal disposition recorded in
// this process's tables. It reports a failure before exec over a close-on-exec pipe, whose end
// of file means the exec happened.
// Why a child could not exec, sent back over the pipe.
enum class Stage : int { Dup = 1, Chdir, Exec, ParentGone, Group };

struct ChildFailure {
  int stage;
  int code;
};

#define QV_CHILD_CODE __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

// A raw system call: the result, or -errno.
template <typename T>
QV_CHILD_CODE long as_argument(T value) {
  if constexpr (std::is_null_pointer_v<T>)
    return 0;
  else if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<long>(value);
  else
    return static_cast<long>(value);  // every argument travels as a whole register
}

template <typename... Args>
QV_CHILD_CODE long raw(long number, Args... args) {
  const long result = ::syscall(number, as_argument(args)...);
  return result == -1 ? -static_cast<long>(errno) : result;
}

[[noreturn]] QV_CHILD_CODE void child_exit(int error_fd, Stage stage, long error) {
  const ChildFailure failure{static_cast<int>(stage), static_cast<int>(-error)};
  // A short write can only mean the parent has gone; nothing is left to tell.
  raw(SYS_write, error_fd, &failure, sizeof failure);
  for (;;) ::syscall(SYS_exit_group, 127);
}

// The kernel's own struct sigaction (x86-64, AArch64 and the other asm-generic layouts).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

QV_CHILD_CODE void set_all_signals(void (*handler)(int)) {
  KernelSigaction action{handler, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      raw(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
  const std::uint64_t none = 0;
  raw(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

// dup2 through dup3, the call every architecture has: onto itself only clears close-on-exec.
QV_CHILD_CODE long move_fd(int from, int to) {
  if (from == to) return raw(SYS_fcntl, to, F_SETFD, 0);
  return raw(SYS_dup3, from, to, 0);
}

QV_CHILD_CODE void mark_all_close_on_exec(int from) {
  if (raw(SYS_close_range, from, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the usual descriptor table's size.
  for (int fd = from; fd < 65536; ++fd) raw(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}

struct Prepared {
  std::string program;
  std::vector<std::string> strings;  // owns argv and envp texts
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_directory;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  bool end_with_this_process = true;
};

struct ChildStart {
  const Prepared* p;
  pid_t parent;
  int error_fd;
  int out_fd;
  int err_fd;
};

QV_CHILD_CODE int run_child(void* data) {
  auto* start = static_cast<ChildStart*>(data);
  const Prepared& p = *start->p;
  const int failure = start->error_fd;
  if (long r = raw(SYS_setpgid, 0, 0); r < 0) child_exit(failure, Stage::Group, r);
  if (p.end_with_this_process) {
    raw(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // The parent may have ended before the line above: then the signal will never come.
    if (raw(SYS_getppid) != start->parent) child_exit(failure, Stage::ParentGone, -ESRCH);
  }
  // Handlers do not survive exec, but ignored signals and the blocked mask would.
  set_all_signals(SIG_DFL);

  // Not close-on-exec: it may come back as descriptor 0 itself (when this process runs with
  // its standard input closed); any other number is marked below.
  const long null_fd = raw(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
  if (null_fd < 0) child_exit(failure, Stage::Dup, null_fd);
  if (long r = move_fd(static_cast<int>(null_fd), 0); r < 0) child_exit(failure, Stage::Dup, r);
  if (p.pipe_stdout)
    if (long r = move_fd(start->out_fd, 1); r < 0) child_exit(failure, Stage::Dup, r);
  if (p.pipe_stderr)
    if (long r = move_fd(start->err_fd, 2); r < 0) child_exit(failure, Stage::Dup, r);
  if (!p.working_directory.empty())
    if (long r = raw(SYS_chdir, p.working_directory.c_str()); r < 0)
      child_exit(failure, Stage::Chdir, r);
  // Whatever other threads opened without close-on-exec stays out of the child.
  mark_all_close_on_exec(3);
  const long r = raw(SYS_execve, p.program.c_str(), p.argv.data(), p.envp.data());
  child_exit(failure, Stage::Exec, r);
}

struct WatchdogStart {
  const char* program;
  char* const* argv;
  int lifeline;
  pid_t group;
  int error_fd;  // never kWatchdogLifeline
};

// The watchdog program's start: into the child's group, every signal ignored (ignored
// dispositions survive exec, so nothing can end it before it is set up), the lifeline on its
// descriptor and nothing else open.
QV_CHILD_CODE int run_watchdog_program(void* data) {
  auto* start = static_cast<WatchdogStart*>(data);
  const int failure = start->error_fd;
  if (long r = raw(SYS_setpgid, 0, start->group); r < 0) child_exit(failure, Stage::Group, r);
  set_all_signals(SIG_IGN);
  if (long r = move_fd(start->lifeline, kWatchdogLifeline); r < 0)
    child_exit(failure, Stage::Dup, r);
  raw(SYS_close_range, 0, kWatchdogLifeline - 1, 0);
  mark_all_close_on_exec(kWatchdogLifeline + 1);
  char* const envp[] = {nullptr};
  const long r = raw(SYS_execve, start->program, start->argv, envp);
  child_exit(failure, Stage::Exec, r);
}

// --- The spawner thread ------------------------------------------------------------------

constexpr std::size_t kChildStackSize = 64 * 1024;

// Linux sends the parent-death signal when the thread that started the child ends, not the
// process. Every child is therefore started by this one thread, started on first use and never
// ended, so a child is signalled exactly when the process ends. The thread blocks every
// signal: handlers of the application never run on it.
class Spawner {
 public:
  static Spawner& get() {
    // Never destroyed: the thread may still be waiting while the process exits.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  os::Result<Child> spawn(const Prepared& prepared) {
    Request request{&prepared, std::nullopt};
    std::unique_lock<std::mutex> lock(lock_);
    if (!started_) return os::Error{"pthread_create", start_error_};
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.result.has_value(); });
    return std::move(*request.result);
  }

 private:
  struct Request {
    const Prepared* prepared;
    std::optional<os::Result<Child>> result;
  };

  Spawner() {
    auto pipe = make_pipe();
    if (pipe) {
      lifeline_read_ = std::move(pipe->first);
      lifeline_write_ = std::move(pipe->second);
    }
    // Beside this program's own file (links resolved), as the build and the installed layout
    // put it. A program replaced since it started reads "<path> (deleted)": the folder holds.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && exe[0] == '/') {
      std::string candidate(exe, static_cast<std::size_t>(n));
      candidate.erase(candidate.rfind('/') + 1);
      candidate += "qv-watchdog";
      if (is_runnable_file(candidate)) watchdog_program_ = std::move(candidate);
    }
    // Below it a page that faults, should a child ever run past its stack.
    void* stack = ::mmap(nullptr, kChildStackSize + 4096, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED && ::mprotect(stack, 4096, PROT_NONE) == 0) child_stack_ = stack;
    try {
      std::thread([this] { loop(); }).detach();
      started_ = true;
    } catch (const std::system_error& error) {
      start_error_ = error.code().value();
    }
  }

  void loop() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      Request* request;
      {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      os::Result<Child> result = start_child(*request->prepared);
      {
        std::lock_guard<std::mutex> lock(lock_);
        request->result.emplace(std::move(result));
      }
      done_.notify_all();
    }
  }

  os::Result<Child> start_child(const Prepared& p);
  // A member of `group` that ends it once this process has ended.
  void start_watchdog(pid_t group, void* stack_top);

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool started_ = false;
  int start_error_ = 0;
  UniqueFd lifeline_read_;
  UniqueFd lifeline_write_;  // held until the process ends; its closing wakes the watchdogs
  std::string watchdog_program_;  // empty: the forked copy watches in place
  void* child_stack_ = nullptr;   // one at a time: every child starts from this thread
};

// Collects a child that has ended or is about to.
void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's report: nothing (end of file) means the exec happened.
std::optional<ChildFailure> read_failure(int fd) {
  ChildFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof failure) return std::nullopt;
  return failure;
}

const char* stage_call(int stage) {
  switch (static_cast<Stage>(stage)) {
    case Stage::Dup: return "dup2";
    case Stage::Chdir: return "chdir";
    case Stage::Exec: return "execve";
    case Stage::ParentGone: return "prctl";
    case Stage::Group: return "setpgid";
  }
  return "clone";
}

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

// Runs `run(arg)` in a new child; with a clone, returns once the child has exec'd or ended.
pid_t launch(int (*run)(void*), void* arg, void* stack_top) {
#ifdef QV_THREAD_SANITIZER
  // ThreadSanitizer takes any clone for a fork of its own state, which the parent shares: its
  // builds fork, as it does for vfork.
  (void)stack_top;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(run(arg));
  return pid;
#else
  return ::clone(run, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
#endif
}

os::Result<Child> Spawner::start_child(const Prepared& p) {
  if (child_stack_ == nullptr) return os::Error{"mmap", ENOMEM};
  void* const stack_top = static_cast<char*>(child_stack_) + 4096 + kChildStackSize;
  auto error_pipe = make_pipe();
  if (!error_pipe) return error_pipe.error();
  std::optional<std::pair<UniqueFd, UniqueFd>> out, err;
  if (p.pipe_stdout) {
    auto made = make_pipe();
    if (!made) return made.error();
    out = std::move(*made);
  }
  if (p.pipe_stderr) {
    auto made = make_pipe();
    if (!made) return made.error();
    err = std::move(*made);
  }
  ChildStart start{&p, ::getpid(), error_pipe->second.get(), out ? out->second.get() : -1,
                   err ? err->second.get() : -1};
  const pid_t pid = launch(run_child, &start, stack_top);
  if (pid < 0) return last_error("clone");
  error_pipe->second.reset();
  if (out) out->second.reset();
  if (err) err->second.reset();
  if (auto failure = read_failure(error_pipe->first.get())) {
    reap(pid);
    return os::Error{stage_call(failure->stage), failure->code};
  }
  if (p.end_with_this_process && lifeline_read_.get() >= 0) start_watchdog(pid, stack_top);
  // A watchdog that cannot be made leaves the parent-death signal alone to do the job.

  Child child = ChildAccess::make(pid);
  if (out) child.stdout_pipe = ReadEnd(out->first.release());
  if (err) child.stderr_pipe = ReadEnd(err->first.release());
  return child;
}

void Spawner::start_watchdog(pid_t group, void* stack_top) {
  // The report's pipe has its ends above the descriptor the lifeline moves to.
  if (!watchdog_program_.empty())
    if (auto error_pipe = make_pipe(kWatchdogLifeline + 1)) {
      std::string group_text = std::to_string(group);
      char name[] = "qv-watchdog";
      char* const argv[] = {name, group_text.data(), nullptr};
      WatchdogStart start{watchdog_program_.c_str(), argv, lifeline_read_.get(), group,
                          error_pipe->second.get()};
      const pid_t watchdog = launch(run_watchdog_program, &start, stack_top);
      error_pipe->second.reset();
      if (watchdog > 0 && !read_failure(error_pipe->first.get())) return;  // lives as we do
      if (watchdog > 0) reap(watchdog);
    }
  // No program to run: a copy of this process watches. Each page this process writes from
  // now on is copied for it: the program is the better watchdog.
  const pid_t watchdog = ::fork();
  if (watchdog == 0) {
    // Join the child's group before anything else, so it can never be empty before this.
    if (::setpgid(0, group) != 0) ::_exit(0);
    run_watchdog(lifeline_read_.get(), group);
  }
}

}  // namespace

// --- Public operations --------------------------------------------------------------------

std::string exit_status_text(ExitStatus status) {
  if (status.kind == ExitStatus::Kind::Exited) return "exit code: " + std::to_string(status.value);
  std::string text = "signal: " + std::to_string(status.value);
  if (const char* name = ::sigabbrev_np(status.value)) text += std::string(" (SIG") + name + ")";
  return text;
}

std::string start_failure_text(const std::filesystem::path& program, const os::Error& error) {
  return "could not start " + text::to_utf8_lossy(program.native()) + ": " + os::describe(error);
}

std::string native_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path native_path(std::string_view text) { return std::string(text); }

std::filesystem::path full_path(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (path.is_absolute()) return path;
  return std::filesystem::absolute(path, error);
}

bool is_runnable_file(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

ReadEnd::ReadEnd(std::intptr_t native) noexcept : end_(static_cast<int>(native)) {}

os::Result<std::size_t> ReadEnd::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(end_.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error("read");
  }
}

Child::Child(Child&& other) noexcept
    : stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      id_(std::exchange(other.id_, -1)),
      ended_(other.ended_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (id_ > 0 && !ended_) (void)try_wait();
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    id_ = std::exchange(other.id_, -1);
    ended_ = other.ended_;
  }
  return *this;
}

Child::~Child() {
  if (id_ > 0 && !ended_) (void)try_wait();
}

os::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (ended_) return std::optional<ExitStatus>(ended_);
  if (id_ <= 0) return os::Error{"waitpid", ECHILD};
  int status;
  for (;;) {
    const pid_t got = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (got == 0) return std::optional<ExitStatus>();
    if (got > 0) {
      ended_ = decode_wait_status(status);
      return std::optional<ExitStatus>(ended_);
    }
    if (errno != EINTR) return last_error("waitpid");
  }
}

os::Result<ExitStatus> Child::wait() {
  if (ended_) return *ended_;
  if (id_ <= 0) return os::Error{"waitpid", ECHILD};
  int status;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(id_), &status, 0) > 0) {
      ended_ = decode_wait_status(status);
      return *ended_;
    }
    if (errno != EINTR) return last_error("waitpid");
  }
}

os::Status Child::terminate() {
  if (id_ <= 0 || ended_) return os::Error{"kill", ESRCH};
  if (::kill(-static_cast<pid_t>(id_), SIGTERM) != 0) return last_error("kill");
  return os::Ok{};
}

os::Status Child::kill() {
  if (id_ <= 0 || ended_) return os::Error{"kill", ESRCH};
  if (::kill(-static_cast<pid_t>(id_), SIGKILL) != 0) return last_error("kill");
  return os::Ok{};
}

os::Result<Child> spawn(const SpawnOptions& options) {
  Prepared p;
  p.program = options.program.native();
  p.working_directory = options.working_directory.native();
  p.pipe_stdout = options.pipe_stdout;
  p.pipe_stderr = options.pipe_stderr;
  p.end_with_this_process = options.end_with_this_process;

  p.strings.push_back(p.program);
  for (const auto& argument : options.arguments) p.strings.push_back(argument);
  const std::size_t argc = p.strings.size();
  auto is_set = [&](std::string_view name) {
    for (const auto& [set_name, value] : options.set_environment)
      if (set_name == name) return true;
    return false;
  };
  // What this process set for itself alone goes back to what the user had.
  const std::vector<os::UsersVariable>& users = os::users_variables();
  auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return is_set(name) || std::any_of(users.begin(), users.end(), [&](const auto& variable) {
             return variable.name == name;
           });
  };
  for (char** entry = environ; entry && *entry; ++entry)
    if (!replaced(*entry)) p.strings.emplace_back(*entry);
  for (const auto& [name, value] : users)
    if (value && !is_set(name)) p.strings.push_back(name + "=" + *value);
  for (const auto& [name, value] : options.set_environment) p.strings.push_back(name + "=" + value);

  for (std::size_t i = 0; i < p.strings.size(); ++i) {
    (i < argc ? p.argv : p.envp).push_back(p.strings[i].data());
  }
  p.argv.push_back(nullptr);
  p.envp.push_back(nullptr);
  return Spawner::get().spawn(p);
}

}  // namespace qv::process

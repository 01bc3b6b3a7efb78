// Starting children on Linux: the one long-lived thread that starts them, the code they run
// before their exec, and the start of the watchdog that is the parent of a child tied to this
// process (watchdog_posix.cpp says what it does).
//
// Between start and exec the code runs beside (or, for a watchdog without its program, in a
// copy of) a multi-threaded process, so it calls only async-signal-safe functions: no
// allocation, no locks, no stdio.
#include "process/spawner_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "process/watchdog_posix.h"

namespace qv::process {

using os::UniqueFd;

namespace {

os::Error last_error(const char* call) { return os::Error{call, errno}; }

// A close-on-exec pipe whose ends are both at `lowest` or above: above the descriptors a child
// or a watchdog gets at fixed numbers, so that moving its descriptors into place never meets
// one of them (this process may run with a standard stream closed).
os::Result<std::pair<UniqueFd, UniqueFd>> make_pipe(int lowest = kWatchdogFirstFree) {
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
  const StartFailure failure{static_cast<int>(stage), static_cast<int>(-error)};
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

// SIGCHLD keeps its default: an ignored SIGCHLD survives exec, and the system would then collect
// the program's children at once, statuses and all.
QV_CHILD_CODE void set_all_signals(void (*handler)(int)) {
  KernelSigaction action{handler, 0, nullptr, 0};
  KernelSigaction normal{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      raw(SYS_rt_sigaction, sig, sig == SIGCHLD ? &normal : &action, nullptr, sizeof action.mask);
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

// Where a watchdog's descriptors are before they move to their numbers (watchdog_posix.h):
// every one at kWatchdogFirstFree or above, so that no move overwrites another's source.
struct WatchdogDescriptors {
  int out;  // the child's standard output and error; -1: this process's own
  int err;
  int lifeline;
  int status;
  int report;
};

QV_CHILD_CODE long place_watchdog_descriptors(const WatchdogDescriptors& d) {
  // Whatever number it gets, a later move covers it, or it is above them and closed later.
  const long null_fd = raw(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
  if (null_fd < 0) return null_fd;
  const int moves[][2] = {{static_cast<int>(null_fd), 0},
                          {d.out, 1},
                          {d.err, 2},
                          {d.lifeline, kWatchdogLifeline},
                          {d.status, kWatchdogStatus},
                          {d.report, kWatchdogReport}};
  for (const auto& [from, to] : moves)
    if (from >= 0)
      if (long r = move_fd(from, to); r < 0) return r;
  return 0;
}

struct WatchdogProgramStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  WatchdogDescriptors descriptors;
  int error_fd;  // at kWatchdogFirstFree or above
};

// The watchdog program's start: its descriptors on their numbers and nothing else past the exec,
// every signal ignored (ignored dispositions survive exec, so nothing can end it before it has
// set itself up).
QV_CHILD_CODE int run_watchdog_program(void* data) {
  auto* start = static_cast<WatchdogProgramStart*>(data);
  const int failure = start->error_fd;
  if (long r = place_watchdog_descriptors(start->descriptors); r < 0)
    child_exit(failure, Stage::Dup, r);
  set_all_signals(SIG_IGN);
  mark_all_close_on_exec(kWatchdogFirstFree);
  const long r = raw(SYS_execve, start->program, start->argv, start->envp);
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
  // The child started by a watchdog: through the watchdog program, else a forked copy of this
  // process. Nothing when neither could be made.
  std::optional<os::Result<Child>> start_watched(const Prepared& p, int out, int err,
                                                 void* stack_top);
  // The watchdog program started on `d`, until its exec; -1 when it could not be.
  pid_t exec_watchdog_program(const Prepared& p, const WatchdogDescriptors& d, void* stack_top);

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool started_ = false;
  int start_error_ = 0;
  UniqueFd lifeline_read_;
  UniqueFd lifeline_write_;       // held until the process ends; its closing wakes the watchdogs
  std::string watchdog_program_;  // empty: a forked copy watches
  void* child_stack_ = nullptr;   // one at a time: every child starts from this thread
};

// Collects a child that has ended or is about to.
void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's report: nothing (end of file) means the exec happened.
std::optional<StartFailure> read_failure(int fd) {
  StartFailure failure{};
  if (read_full(fd, &failure, sizeof failure) < sizeof failure) return std::nullopt;
  return failure;
}

const char* stage_call(int stage) {
  switch (static_cast<Stage>(stage)) {
    case Stage::Dup:
      return "dup2";
    case Stage::Chdir:
      return "chdir";
    case Stage::Exec:
      return "execve";
    case Stage::ParentGone:
      return "prctl";
    case Stage::Group:
      return "setpgid";
    case Stage::ChildEvents:
      return "signalfd";
    case Stage::Clone:
      break;
  }
  return "clone";
}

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
  const int out_fd = out ? out->second.get() : -1;
  const int err_fd = err ? err->second.get() : -1;
  std::optional<os::Result<Child>> started;
  if (p.end_with_this_process && lifeline_read_)
    started = start_watched(p, out_fd, err_fd, stack_top);
  if (!started) {
    // Without a watchdog (or not tied to this process) the child is this process's own; a
    // watchdog that cannot be made leaves the parent-death signal alone to do the job.
    auto error_pipe = make_pipe();
    if (!error_pipe) return error_pipe.error();
    ChildStart start{&p, ::getpid(), error_pipe->second.get(), out_fd, err_fd};
    const pid_t pid = launch(run_child, &start, stack_top);
    if (pid < 0) return last_error("clone");
    error_pipe->second.reset();
    if (auto failure = read_failure(error_pipe->first.get())) {
      reap(pid);
      return os::Error{stage_call(failure->stage), failure->code};
    }
    started = ChildAccess::make(pid);
  }
  if (out) out->second.reset();
  if (err) err->second.reset();
  if (!*started) return started->error();
  Child child = std::move(**started);
  if (out) child.stdout_pipe = ReadEnd(out->first.release());
  if (err) child.stderr_pipe = ReadEnd(err->first.release());
  return child;
}

std::optional<os::Result<Child>> Spawner::start_watched(const Prepared& p, int out, int err,
                                                        void* stack_top) {
  const ServerStart server{p.program.c_str(), p.argv.data(), p.envp.data(),
                           p.working_directory.c_str()};
  for (const bool program : {true, false}) {
    if (program && watchdog_program_.empty()) continue;
    auto status = make_pipe();
    if (!status) return os::Result<Child>(status.error());
    auto report = make_pipe();
    if (!report) return os::Result<Child>(report.error());
    const WatchdogDescriptors d{out, err, lifeline_read_.get(), status->second.get(),
                                report->second.get()};
    pid_t starter = -1;
    if (program) {
      starter = exec_watchdog_program(p, d, stack_top);
    } else {
      // No program to run: a copy of this process watches. Each page this process writes from
      // now on is copied for it: the program is the better watchdog.
      starter = ::fork();
      if (starter == 0) {
        if (place_watchdog_descriptors(d) < 0) ::_exit(127);
        run_watchdog(server);
      }
    }
    status->second.reset();
    report->second.reset();
    if (starter < 0) continue;
    // The child's id, then why it could not start, if it could not; the starter exits as soon
    // as the watchdog has left it.
    std::int32_t pid = 0;
    const bool named = read_full(report->first.get(), &pid, sizeof pid) == sizeof pid;
    const std::optional<StartFailure> failure = read_failure(report->first.get());
    reap(starter);
    if (failure) return os::Result<Child>(os::Error{stage_call(failure->stage), failure->code});
    if (named && pid > 0)
      return os::Result<Child>(ChildAccess::make(pid, std::move(status->first)));
    // The starter ended before it made a child (the program refused its start): the next way.
  }
  return std::nullopt;
}

pid_t Spawner::exec_watchdog_program(const Prepared& p, const WatchdogDescriptors& d,
                                     void* stack_top) {
  auto error_pipe = make_pipe();
  if (!error_pipe) return -1;
  std::string name = "qv-watchdog", folder = p.working_directory;
  std::vector<char*> argv = {name.data(), folder.data()};
  argv.insert(argv.end(), p.argv.begin(), p.argv.end());  // with its closing null
  WatchdogProgramStart start{watchdog_program_.c_str(), argv.data(), p.envp.data(), d,
                             error_pipe->second.get()};
  const pid_t starter = launch(run_watchdog_program, &start, stack_top);
  error_pipe->second.reset();
  if (starter < 0) return -1;
  if (read_failure(error_pipe->first.get())) {
    reap(starter);
    return -1;
  }
  return starter;
}

}  // namespace

std::size_t read_full(int fd, void* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

os::Result<Child> start_prepared(const Prepared& prepared) {
  return Spawner::get().spawn(prepared);
}

}  // namespace qv::process

// Child processes on Linux: fork and exec from one long-lived thread, pipes, process groups,
// the parent-death signal and the group watchdog. Everything POSIX of the shell lives here.
//
// Between fork and exec (and in the watchdog, which never execs) the code runs in a copy of a
// multi-threaded process, so it calls only async-signal-safe functions: no allocation, no
// locks, no stdio.
#include "process/process.h"
#include "process/unique_fd_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "process/watchdog_posix.h"
#include "text/utf8.h"

extern char** environ;

namespace qv::process {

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


OsError last_error(const char* call) { return OsError{call, errno}; }

// A close-on-exec pipe whose ends are both above the standard streams, so that dup2 onto 0, 1
// and 2 in the child never meets one of them (this process may run with a standard stream
// closed).
Expected<std::pair<UniqueFd, UniqueFd>> make_pipe() {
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

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

// --- What the forked copies run ----------------------------------------------------------

// Why a child could not exec, sent back over the close-on-exec error pipe.
enum class Stage : int { Dup = 1, Chdir, Exec, ParentGone, Group };

struct ChildFailure {
  int stage;
  int code;
};

[[noreturn]] void child_fail(int error_fd, Stage stage) {
  const ChildFailure failure{static_cast<int>(stage), errno};
  // A short write can only mean the parent has gone; nothing is left to tell.
  [[maybe_unused]] ssize_t n = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

void mark_all_close_on_exec(int from) {
  if (::close_range(static_cast<unsigned>(from), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the descriptor table's size.
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = from; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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

[[noreturn]] void run_child(const Prepared& p, pid_t parent, int error_fd, int out_fd, int err_fd) {
  if (::setpgid(0, 0) != 0) child_fail(error_fd, Stage::Group);
  if (p.end_with_this_process) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the line above: then the signal will never come.
    if (::getppid() != parent) {
      errno = ESRCH;
      child_fail(error_fd, Stage::ParentGone);
    }
  }
  // Handlers do not survive exec, but ignored signals and the blocked mask would.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Not close-on-exec: it may come back as descriptor 0 itself (when this process runs with
  // its standard input closed); any other number is marked below.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || (null_fd != 0 && ::dup2(null_fd, 0) < 0)) child_fail(error_fd, Stage::Dup);
  if (p.pipe_stdout && ::dup2(out_fd, 1) < 0) child_fail(error_fd, Stage::Dup);
  if (p.pipe_stderr && ::dup2(err_fd, 2) < 0) child_fail(error_fd, Stage::Dup);
  if (!p.working_directory.empty() && ::chdir(p.working_directory.c_str()) != 0)
    child_fail(error_fd, Stage::Chdir);
  // Whatever other threads opened without close-on-exec stays out of the child.
  mark_all_close_on_exec(3);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  child_fail(error_fd, Stage::Exec);
}

// --- The spawner thread ------------------------------------------------------------------

// Linux sends the parent-death signal when the thread that forked the child ends, not the
// process. Every fork is therefore made by this one thread, started on first use and never
// ended, so a child is signalled exactly when the process ends. The thread blocks every
// signal: handlers of the application never run on it.
class Spawner {
 public:
  static Spawner& get() {
    // Never destroyed: the thread may still be waiting while the process exits.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  Expected<Child> spawn(const Prepared& prepared) {
    Request request{&prepared, std::nullopt};
    std::unique_lock<std::mutex> lock(lock_);
    if (!started_) return OsError{"pthread_create", start_error_};
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.result.has_value(); });
    return std::move(*request.result);
  }

 private:
  struct Request {
    const Prepared* prepared;
    std::optional<Expected<Child>> result;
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
      Expected<Child> result = fork_child(*request->prepared);
      {
        std::lock_guard<std::mutex> lock(lock_);
        request->result.emplace(std::move(result));
      }
      done_.notify_all();
    }
  }

  Expected<Child> fork_child(const Prepared& p);

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool started_ = false;
  int start_error_ = 0;
  UniqueFd lifeline_read_;
  UniqueFd lifeline_write_;  // held until the process ends; its closing wakes the watchdogs
  std::string watchdog_program_;  // empty: the forked copy watches in place
};

// Reads the child's report: nothing (end of file) means exec succeeded.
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
  return "fork";
}

Expected<Child> Spawner::fork_child(const Prepared& p) {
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
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return last_error("fork");
  if (pid == 0)
    run_child(p, parent, error_pipe->second.get(), out ? out->second.get() : -1,
              err ? err->second.get() : -1);

  // The child sets its group itself; doing it here too closes the race with the watchdog
  // below (EACCES once the child has exec'd is expected).
  ::setpgid(pid, pid);
  error_pipe->second.reset();
  if (out) out->second.reset();
  if (err) err->second.reset();
  if (auto failure = read_failure(error_pipe->first.get())) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return OsError{stage_call(failure->stage), failure->code};
  }

  if (p.end_with_this_process && lifeline_read_.get() >= 0) {
    const pid_t watchdog = ::fork();
    if (watchdog == 0) {
      // Join the child's group before anything else, so it can never be empty before this.
      if (::setpgid(0, pid) != 0) ::_exit(0);
      become_watchdog(watchdog_program_.c_str(), lifeline_read_.get(), pid);
    }
    if (watchdog > 0) ::setpgid(watchdog, pid);
    // A watchdog that cannot be made leaves the parent-death signal alone to do the job.
  }

  Child child = ChildAccess::make(pid);
  if (out) child.stdout_pipe = ReadEnd(out->first.release());
  if (err) child.stderr_pipe = ReadEnd(err->first.release());
  return child;
}

}  // namespace

// --- Public operations --------------------------------------------------------------------

std::string describe(const OsError& error) {
  char buffer[256];
  const char* message = ::strerror_r(error.code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error.code) + ")";
}

std::string exit_status_text(ExitStatus status) {
  if (status.kind == ExitStatus::Kind::Exited) return "exit code: " + std::to_string(status.value);
  std::string text = "signal: " + std::to_string(status.value);
  if (const char* name = ::sigabbrev_np(status.value)) text += std::string(" (SIG") + name + ")";
  return text;
}

std::string start_failure_text(const std::filesystem::path& program, const OsError& error) {
  return "could not start " + text::to_utf8_lossy(program.native()) + ": " + describe(error);
}

std::string native_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path native_path(std::string_view text) { return std::string(text); }

bool is_runnable_file(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

ReadEnd& ReadEnd::operator=(ReadEnd&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

Expected<std::size_t> ReadEnd::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(native_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error("read");
  }
}

void ReadEnd::close() noexcept {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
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

Expected<std::optional<ExitStatus>> Child::try_wait() {
  if (ended_) return std::optional<ExitStatus>(ended_);
  if (id_ <= 0) return OsError{"waitpid", ECHILD};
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

Expected<ExitStatus> Child::wait() {
  if (ended_) return *ended_;
  if (id_ <= 0) return OsError{"waitpid", ECHILD};
  int status;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(id_), &status, 0) > 0) {
      ended_ = decode_wait_status(status);
      return *ended_;
    }
    if (errno != EINTR) return last_error("waitpid");
  }
}

Expected<Done> Child::terminate() {
  if (id_ <= 0 || ended_) return OsError{"kill", ESRCH};
  if (::kill(-static_cast<pid_t>(id_), SIGTERM) != 0) return last_error("kill");
  return Done{};
}

Expected<Done> Child::kill() {
  if (id_ <= 0 || ended_) return OsError{"kill", ESRCH};
  if (::kill(-static_cast<pid_t>(id_), SIGKILL) != 0) return last_error("kill");
  return Done{};
}

Expected<Child> spawn(const SpawnOptions& options) {
  Prepared p;
  p.program = options.program.native();
  p.working_directory = options.working_directory.native();
  p.pipe_stdout = options.pipe_stdout;
  p.pipe_stderr = options.pipe_stderr;
  p.end_with_this_process = options.end_with_this_process;

  p.strings.push_back(p.program);
  for (const auto& argument : options.arguments) p.strings.push_back(argument);
  const std::size_t argc = p.strings.size();
  auto replaced = [&](std::string_view entry) {
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    for (const auto& [set_name, value] : options.set_environment)
      if (set_name == name) return true;
    return false;
  };
  for (char** entry = environ; entry && *entry; ++entry)
    if (!replaced(*entry)) p.strings.emplace_back(*entry);
  for (const auto& [name, value] : options.set_environment) p.strings.push_back(name + "=" + value);

  for (std::size_t i = 0; i < p.strings.size(); ++i) {
    (i < argc ? p.argv : p.envp).push_back(p.strings[i].data());
  }
  p.argv.push_back(nullptr);
  p.envp.push_back(nullptr);
  return Spawner::get().spawn(p);
}

}  // namespace qv::process

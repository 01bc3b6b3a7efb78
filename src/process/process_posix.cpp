// Child processes on Linux: the records of started children, their exit statuses and signals,
// pipes and paths. spawner_posix.cpp starts them; watchdog_posix.cpp is the parent of those
// tied to this process.
#include "process/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "os/own_variables_posix.h"
#include "os/unique_fd_posix.h"
#include "process/spawner_posix.h"
#include "process/watchdog_posix.h"
#include "text/utf8.h"

extern char** environ;

namespace qv::process {
namespace {

os::Error last_error(const char* call) { return os::Error{call, errno}; }

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

// Waits up to `timeout_ms` (-1: without limit) for the watchdog's record of the child's end.
os::Result<std::optional<ExitStatus>> watchdog_status(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&ready, 1, timeout_ms);
    if (n > 0) break;
    if (n == 0) return std::optional<ExitStatus>();
    if (errno != EINTR) return last_error("poll");
  }
  StatusRecord record{};
  // A watchdog gone without a word took the child along (its parent-death signal).
  if (read_full(fd, &record, sizeof record) < sizeof record)
    return std::optional<ExitStatus>(ExitStatus{ExitStatus::Kind::Signaled, SIGKILL});
  if (record.code == CLD_EXITED)
    return std::optional<ExitStatus>(ExitStatus{ExitStatus::Kind::Exited, record.status});
  return std::optional<ExitStatus>(ExitStatus{ExitStatus::Kind::Signaled, record.status});
}

// poll()'s timeout for the time left until `deadline`: -1 for none, rounded up so that a wait
// never ends (and is asked again) before the deadline; at most INT_MAX, asked again past that.
int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// A watchdog that has gone no longer holds the child's number.
bool watchdog_gone(int fd) {
  pollfd hung_up{fd, POLLIN, 0};
  return ::poll(&hung_up, 1, 0) > 0 && (hung_up.revents & (POLLHUP | POLLERR)) != 0;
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

os::Result<Waker> Waker::make() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return last_error("eventfd");
  Waker waker;
  waker.event_.reset(fd);
  return waker;
}

// The counter stays above zero (the descriptor readable) until clear() reads it back to zero.
void Waker::wake() noexcept {
  const std::uint64_t one = 1;
  while (::write(event_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Waker::clear() noexcept {
  std::uint64_t count;
  while (::read(event_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

os::Result<WaitEnd> ExitWatch::wait(std::chrono::steady_clock::time_point deadline,
                                    const Waker* waker) const {
  if (ended_) return WaitEnd::Exited;
  if (!ready_) return os::Error{"poll", EBADF};
  pollfd watched[2] = {{ready_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
  if (waker && waker->event_) watched[1].fd = waker->event_.get();
  for (;;) {
    const int n = ::poll(watched, 2, poll_timeout(deadline));
    if (n < 0 && errno != EINTR) return last_error("poll");
    // A pidfd reads as ready once its process has ended, whoever its parent is.
    if (n > 0 && watched[0].revents != 0) return WaitEnd::Exited;
    if (n > 0 && watched[1].revents != 0) return WaitEnd::Woken;
    if (n == 0 && std::chrono::steady_clock::now() >= deadline) return WaitEnd::DeadlinePassed;
  }
}

Child::Child(Child&& other) noexcept
    : stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      id_(std::exchange(other.id_, -1)),
      ended_(other.ended_),
      status_(std::move(other.status_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (id_ > 0 && !ended_) (void)try_wait();
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    id_ = std::exchange(other.id_, -1);
    ended_ = other.ended_;
    status_ = std::move(other.status_);
  }
  return *this;
}

// Closing the status pipe (here, or once the status is taken) lets the watchdog collect the
// child.
Child::~Child() {
  if (id_ > 0 && !ended_) (void)try_wait();
}

os::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (ended_) return std::optional<ExitStatus>(ended_);
  if (id_ <= 0) return os::Error{"waitpid", ECHILD};
  if (status_) {
    auto status = watchdog_status(status_.get(), 0);
    if (status && *status) {
      ended_ = **status;
      status_.reset();
    }
    return status;
  }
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
  if (status_) {
    auto status = watchdog_status(status_.get(), -1);
    if (!status) return status.error();
    ended_ = **status;
    status_.reset();
    return *ended_;
  }
  int status;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(id_), &status, 0) > 0) {
      ended_ = decode_wait_status(status);
      return *ended_;
    }
    if (errno != EINTR) return last_error("waitpid");
  }
}

os::Result<std::optional<ExitStatus>> Child::wait_until(
    std::chrono::steady_clock::time_point deadline, const Waker* waker) {
  auto watch = exit_watch();
  if (!watch) return watch.error();
  auto end = watch->wait(deadline, waker);
  if (!end) return end.error();
  if (*end != WaitEnd::Exited) return std::optional<ExitStatus>();
  // A watchdog passes the status on a moment after the end.
  auto status = wait();
  if (!status) return status.error();
  return std::optional<ExitStatus>(*status);
}

// A pidfd, for a watchdog's child as for one of this process's own: one that copied the status
// pipe would hold the watchdog (and the ended child) for as long as it is kept, and would
// never become ready once the record has taken the status.
os::Result<ExitWatch> Child::exit_watch() const {
  ExitWatch watch;
  if (ended_) {
    watch.ended_ = true;
    return watch;
  }
  if (id_ <= 0) return os::Error{"waitpid", ECHILD};
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(id_), 0);
  if (fd < 0 && !(status_ && errno == ESRCH)) return last_error("pidfd_open");
  if (fd >= 0) watch.ready_.reset(static_cast<int>(fd));
  // The id was the child's when the pidfd was made if its watchdog, which holds the ended
  // child unreaped until the status is taken, had not yet passed on a status nor gone.
  if (status_) {
    pollfd record{status_.get(), POLLIN, 0};
    if (fd < 0 || ::poll(&record, 1, 0) > 0) {
      watch.ready_.reset();
      watch.ended_ = true;
    }
  }
  return watch;
}

os::Status Child::terminate() {
  if (id_ <= 0 || ended_ || (status_ && watchdog_gone(status_.get())))
    return os::Error{"kill", ESRCH};
  if (::kill(-static_cast<pid_t>(id_), SIGTERM) != 0) return last_error("kill");
  return os::Ok{};
}

os::Status Child::kill() {
  if (id_ <= 0 || ended_ || (status_ && watchdog_gone(status_.get())))
    return os::Error{"kill", ESRCH};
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
    return is_set(name) || std::any_of(users.begin(), users.end(),
                                       [&](const auto& variable) { return variable.name == name; });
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
  return start_prepared(p);
}

}  // namespace qv::process

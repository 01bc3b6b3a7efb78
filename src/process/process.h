// Child processes and their pipes, over the operating system.
//
// This header is the whole interface; process_posix.cpp implements it for Linux and
// process_win32.cpp for Windows. Nothing here names an OS type: descriptors and handles are
// held by the OS layer's owners (UniqueFd on Linux, UniqueHandle on Windows), process ids are
// plain integers.
//
// Errors are values: every failing call comes back as an os::Error naming the call and its
// error code, turned into text only by os::describe(). Nothing here throws, other than
// std::bad_alloc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "os/result.h"
#ifdef _WIN32
#include "os/unique_handle_win32.h"
#else
#include "os/unique_fd_posix.h"
#endif

namespace qv::process {

/// The read end of a pipe. Move-only; closes the end when destroyed. One thread at a time.
class ReadEnd {
 public:
  ReadEnd() = default;
  /// Takes the descriptor (Linux) or handle (Windows) `native`.
  explicit ReadEnd(std::intptr_t native) noexcept;

  bool is_open() const noexcept { return static_cast<bool>(end_); }
  /// Blocks until some bytes come; 0 means the writers have all gone. Interrupted reads are
  /// retried.
  os::Result<std::size_t> read(char* buffer, std::size_t size);
  void close() noexcept { end_.reset(); }

 private:
#ifdef _WIN32
  os::UniqueHandle end_;
#else
  os::UniqueFd end_;
#endif
};

/// How a child ended.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  /// The exit code, or the signal number. On Windows the 32-bit exit code, bit for bit.
  int value = 0;
  bool success() const noexcept { return kind == Kind::Exited && value == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

/// "exit code: 1", or for a child ended by a signal "signal: 11 (SIGSEGV)". On Windows a code
/// with bit 31 set reads as eight hexadecimal digits: "exit code: 0xc0000005".
std::string exit_status_text(ExitStatus status);

/// What to start and how. Fill with designated initializers.
struct SpawnOptions {
  /// Run as given: no search of PATH, no shell. On Windows the command line is composed from
  /// `program` and `arguments` (UTF-8) by the quoting rules of windows_command_line().
  std::filesystem::path program;
  /// The arguments after the program's own name (argv[0] is `program`).
  std::vector<std::string> arguments;
  /// Variables set (or replaced) on top of this process's environment; nothing else changes,
  /// but on Linux what this process set for itself alone (os/own_variables_posix.h), which the
  /// child gets as the user had it. Windows compares the names without case, so there `Path`
  /// is replaced by `PATH`.
  std::vector<std::pair<std::string, std::string>> set_environment;
  /// The child's working folder; this process's own when empty.
  std::filesystem::path working_directory;
  /// Piped standard output and error; otherwise the child shares this process's streams.
  /// Standard input is always the null device.
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  /// Ties everything the child starts to this process. The child's parent is then a small
  /// watchdog process, the program qv-watchdog beside this program's own file (links
  /// resolved; where there is none, a forked copy of this process, which costs the memory of
  /// the pages this process writes afterwards), made the subreaper of the child's tree, so
  /// that whatever of it loses its parent becomes the watchdog's. The moment this process ends,
  /// however it ends, the watchdog sends SIGTERM to every descendant of the child still in this
  /// process's session, whatever its process group, and SIGKILL 5 s later to what is left; one
  /// that made a session of its own (setsid) is let be. The watchdog holds an ended child
  /// unreaped until this process has its status, so that signalling the child's group never
  /// reaches another program; orphans it collects by their own ids. It sleeps until something
  /// happens, and goes once the child has ended and nothing of it is left in the session.
  /// On Windows the child and everything it starts run in a job object that ends them all
  /// when this process ends (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; the job's handle is kept
  /// until then), and terminate() ends the whole job. Without this flag the child is this
  /// process's own, and only the child itself (its group on Linux) is terminated.
  bool end_with_this_process = true;
};

/// Cuts short a wait for a child's end (ExitWatch::wait) from another thread. Once woken it
/// stays woken until cleared, so a wake that comes before the wait is not lost. Move-only;
/// wake() and clear() may be called from any thread, also while another thread waits on it
/// (not while it is moved or destroyed).
class Waker {
 public:
  /// An eventfd on Linux, a manual-reset event on Windows.
  static os::Result<Waker> make();
  Waker() = default;

  bool is_open() const noexcept { return static_cast<bool>(event_); }
  /// Every wait on it, now or later, returns Woken until clear().
  void wake() noexcept;
  void clear() noexcept;

 private:
  friend class ExitWatch;
#ifdef _WIN32
  os::UniqueHandle event_;
#else
  os::UniqueFd event_;
#endif
};

/// How ExitWatch::wait ended. An ended child wins over a wake and over a passed deadline.
enum class WaitEnd { Exited, Woken, DeadlinePassed };

/// What becomes ready once a child has ended, held apart from the child's record, so that a
/// thread can block on it without holding the lock that guards the record. It neither reaps
/// nor reads the status: Child::wait() does that once the watch has said Exited, at once (a
/// watchdog passes the status on a moment after the end). Move-only; one waiting thread at a
/// time.
///
/// Linux: a pidfd of the child (whose parent may be its watchdog), so that a watch kept after
/// the status was taken holds nothing up. Windows: a copy of the process handle.
class ExitWatch {
 public:
  ExitWatch() = default;

  /// Blocks until the child has ended, `waker` (if any) is woken, or `deadline` has passed,
  /// whichever comes first; a deadline already passed still reports an ended child. Sleeps
  /// throughout: no periodic wakeups. steady_clock::time_point::max() waits without limit.
  os::Result<WaitEnd> wait(std::chrono::steady_clock::time_point deadline,
                           const Waker* waker = nullptr) const;

 private:
  friend class Child;
  // Ready at once: the child's end was already known when the watch was made.
  bool ended_ = false;
#ifdef _WIN32
  os::UniqueHandle process_;
#else
  os::UniqueFd ready_;
#endif
};

/// A started child, in a process group of its own. Move-only. Destroying it closes the pipe
/// ends it still holds and reaps the child if it has ended (or lets its watchdog do so), but
/// neither signals nor waits.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// The process id (also the id of its group).
  std::int64_t id() const noexcept { return id_; }

  /// The pipe ends, until taken. Empty when not piped.
  ReadEnd stdout_pipe;
  ReadEnd stderr_pipe;

  /// Without waiting: the exit status once the child has ended (it is then reaped), nothing
  /// while it runs.
  os::Result<std::optional<ExitStatus>> try_wait();
  /// Waits without limit.
  os::Result<ExitStatus> wait();
  /// Waits as ExitWatch::wait does, then takes the status: the status once the child has
  /// ended, nothing when `waker` was woken or `deadline` passed first.
  os::Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline,
                                                   const Waker* waker = nullptr);
  /// A watch on this child's end, for a thread that waits apart from this record. Fails for a
  /// record without a child (default-made or moved from), or on Linux when the system has no
  /// pidfd_open (before 5.3).
  os::Result<ExitWatch> exit_watch() const;
  /// SIGTERM to the child's process group. Refused once the child has been reaped (or its
  /// watchdog has gone), since its id may then belong to someone else. Windows: TerminateJobObject
  /// (or TerminateProcess) with exit code 1, refused once the child has been seen to end.
  os::Status terminate();
  /// SIGKILL to the child's process group; refused in the same way. Windows: the same
  /// termination again.
  os::Status kill();

 private:
  friend struct ChildAccess;
  std::int64_t id_ = -1;
  std::optional<ExitStatus> ended_;
#ifdef _WIN32
  // The process, its main thread, and its job (none when the child runs without one).
  os::UniqueHandle process_;
  os::UniqueHandle thread_;
  os::UniqueHandle job_;
#else
  // The watchdog's status pipe, until the status is taken; none for a child of this process.
  os::UniqueFd status_;
#endif
};

/// Starts a child. A program that cannot be run (missing, not executable, a bad working
/// folder) fails here with the errno of the exec, not later. Any thread; on Linux one
/// long-lived thread of this process makes the child (or its watchdog), so that the
/// parent-death signal of a child of this process's own fires only when the process ends (Linux
/// sends it when the starting thread ends). What that thread makes shares this process's memory
/// until its exec (as with vfork), so no page tables are copied.
os::Result<Child> spawn(const SpawnOptions& options);

/// "could not start <program>: <message> (os error <code>)".
std::string start_failure_text(const std::filesystem::path& program, const os::Error& error);

/// True when `path` (links followed) is a regular file that this user may execute. On Windows,
/// where execution rights are the loader's affair, a regular file.
bool is_runnable_file(const std::filesystem::path& path);

/// `path` as an argument text: its bytes on Linux, its UTF-8 form on Windows (each unpaired
/// surrogate becomes U+FFFD).
std::string native_text(const std::filesystem::path& path);

/// The path that `text` names: its bytes on Linux; on Windows `text` is read as UTF-8 (each
/// invalid part becomes U+FFFD), never through the ANSI code page.
std::filesystem::path native_path(std::string_view text);

/// `path` made absolute against this process's working folder (on Windows, for "D:x", drive
/// D's own), with nothing else resolved; an absolute path comes back as it is. On Windows a
/// path that begins with two separators (UNC, "\\?\", "\\.\") counts as absolute, which
/// std::filesystem::absolute does not see. Fails, with an empty path, only when a relative
/// path is given and the working folder cannot be read. Any thread, but the working folder is
/// the process's: read while no other thread changes it.
std::filesystem::path full_path(const std::filesystem::path& path, std::error_code& error);

/// The command line that CreateProcessW's parser (CommandLineToArgvW, the C runtime's argv)
/// splits back into exactly `program` and `arguments`: an argument with a blank, a tab, a
/// line break or a quote, or an empty one, goes in quotes; quotes in it are escaped with a
/// backslash, and the backslashes before a quote (or before the closing quote) are doubled.
/// `program`, which cannot hold a quote, is quoted whole when it holds a blank or is empty.
/// Pure; UTF-8 in and out.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace qv::process

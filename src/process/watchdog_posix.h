// Internal to the POSIX process layer: what the process layer and the watchdog (the qv-watchdog
// program, or a forked copy of the process that starts the child) hand each other.
#pragma once

#include <sys/types.h>

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

namespace qv::process {

/// The watchdog's descriptors, at these numbers when it starts; 0, 1 and 2 are already the
/// child's standard streams.
/// The read end of the lifeline: its end of file means the process that made the child has
/// ended, however it ended (only that process holds the write end).
inline constexpr int kWatchdogLifeline = 3;
/// The write end of the status pipe: one StatusRecord once the child has ended. The reader's
/// closing it tells the watchdog that the child may be collected.
inline constexpr int kWatchdogStatus = 4;
/// The write end of the report pipe: the child's process id (an int32), then, if it cannot
/// start, a StartFailure; its end of file after the id means the exec happened. An id of 0
/// means no child was made, and a StartFailure follows.
inline constexpr int kWatchdogReport = 5;
/// The lowest descriptor of a watchdog's start that none of the above may collide with.
inline constexpr int kWatchdogFirstFree = 6;

/// Where a child's start failed, with the errno of that call.
enum class Stage : int { Dup = 1, Chdir, Exec, ParentGone, Group, Clone, ChildEvents };

struct StartFailure {
  int stage;
  int code;
};

/// How the child ended: CLD_EXITED with the exit code, or CLD_KILLED / CLD_DUMPED with the
/// signal (waitid's si_code and si_status).
struct StatusRecord {
  std::int32_t code;
  std::int32_t status;
};

/// What the watchdog starts: `argv[0]` is the program's own name.
struct ServerStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // empty: the watchdog's own
};

/// The body of a watchdog, in a process whose descriptors are as above. Leaves the process that
/// made it (which then exits, so that the watchdog is nobody's child there), becomes the
/// subreaper of the child's tree, starts the child in a process group of its own, reports it,
/// and waits: see watchdog_posix.cpp. Never returns.
[[noreturn]] void run_watchdog(const ServerStart& start);

}  // namespace qv::process

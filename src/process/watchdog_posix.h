// Internal to the POSIX process layer.
#pragma once

#include <sys/types.h>

namespace qv::process {

/// The descriptor that carries the lifeline into the watchdog program.
inline constexpr int kWatchdogLifeline = 3;

/// The body of a group watchdog, in a process that has joined `group`: waits until `lifeline`
/// reads end-of-file (every copy of its write end is gone, which happens when the process that
/// made the child ends, however it ends), then sends the group SIGTERM, and SIGKILL 5 s later
/// if a live process other than the watchdog is still in it. Being a member, the watchdog keeps
/// the group id from being reused while it waits. Closes every other descriptor; ignores every
/// signal it can. Never returns.
[[noreturn]] void run_watchdog(int lifeline, pid_t group);

}  // namespace qv::process

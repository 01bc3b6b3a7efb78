// qv-watchdog: the group watchdog as a program of its own, so that the process that waits for
// the shell to end is a few hundred kilobytes rather than a copy of a browser engine.
//
// Started only by the process layer: already a member of the group it guards, with the
// lifeline's read end as descriptor 3, no other descriptors and no environment. Anything else
// is refused before a signal is sent, so that running it by hand cannot end a stranger's group.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "process/watchdog_posix.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  errno = 0;
  char* end = nullptr;
  const long group = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || group <= 1 || group > INT_MAX) return 2;
  // A member of the group it is to end, never another one (and never 1: kill(-1) is everyone).
  if (::getpgrp() != static_cast<pid_t>(group)) return 2;
  struct stat lifeline;
  if (::fstat(qv::process::kWatchdogLifeline, &lifeline) != 0 || !S_ISFIFO(lifeline.st_mode))
    return 2;
  qv::process::run_watchdog(qv::process::kWatchdogLifeline, static_cast<pid_t>(group));
}

// qv-watchdog: the watchdog as a program of its own, so that the process that outlives the shell
// to end what the agents server left is a few hundred kilobytes rather than a copy of a browser
// engine.
//
//   qv-watchdog <working folder, or ""> <program> [<argument>...]
//
// Started only by the process layer, with the child's environment, its standard streams on 0, 1
// and 2, and the lifeline, status and report pipes on 3, 4 and 5 (watchdog_posix.h). Anything
// else is refused before anything starts. Run by hand it can only start a program and end what
// that program leaves in this session once descriptor 3 reads end of file: it never signals a
// process that is not its own descendant.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/watchdog_posix.h"

extern char** environ;

namespace {

bool is_pipe_end(int fd, int mode) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == mode;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv::process;
  if (argc < 3 || argv[2][0] == '\0') return 2;
  if (!is_pipe_end(kWatchdogLifeline, O_RDONLY) || !is_pipe_end(kWatchdogStatus, O_WRONLY) ||
      !is_pipe_end(kWatchdogReport, O_WRONLY))
    return 2;
  run_watchdog(
      {.program = argv[2], .argv = argv + 2, .envp = environ, .working_directory = argv[1]});
}

// The watchdog of a child's process group: a process that joins the child's group and waits
// for the process that started the child to end. It runs in the qv-watchdog program, or, when
// that cannot be run, in a forked copy of that process; either way it calls only
// async-signal-safe functions.
#include "process/watchdog_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::process {
namespace {

void close_all_but(int keep) {
  if (keep > 0) ::close_range(0, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// True when a live process (not a zombie) other than this one has `group` as its process
// group. Reads /proc/<pid>/stat with raw system calls only.
bool group_has_others(pid_t group, pid_t self) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;  // cannot tell: assume the worst, SIGKILL will follow
  alignas(8) char entries[4096];
  bool found = false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got && !found;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      const char* name = entry->d_name;
      if (*name < '1' || *name > '9') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name != '\0' || pid == self) continue;
      char path[32] = "/proc/";
      char digits[16];
      int n = 0;
      for (pid_t v = pid; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      int p = 6;
      while (n > 0) path[p++] = digits[--n];
      std::memcpy(path + p, "/stat", 6);
      const int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (stat_fd < 0) continue;  // gone meanwhile
      char buffer[512];
      const ssize_t len = ::read(stat_fd, buffer, sizeof buffer - 1);
      ::close(stat_fd);
      if (len <= 0) continue;
      buffer[len] = '\0';
      // "pid (comm) state ppid pgrp ...": the name may hold anything, so start after its last ')'.
      const char* s = std::strrchr(buffer, ')');
      if (!s) continue;
      int field = 0;  // 1: state, 2: parent, 3: group
      pid_t value = 0;
      char state = '?';
      for (++s; *s && field < 4; ++s) {
        if (*s == ' ')
          ++field;
        else if (field == 1)
          state = *s;
        else if (field == 3 && *s >= '0' && *s <= '9')
          value = value * 10 + (*s - '0');
      }
      // A zombie does nothing more; it only waits for its parent to collect it.
      if (field == 4 && value == group && state != 'Z') found = true;
    }
    if (found) break;
  }
  ::close(dir);
  return found;
}

}  // namespace

// Being in the group, the watchdog keeps the group id in use while it waits, so neither the
// shell nor the watchdog ever signals a recycled group.
[[noreturn]] void run_watchdog(int lifeline, pid_t group) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_all_but(lifeline);
  ::prctl(PR_SET_NAME, "qv-watchdog");

  for (;;) {
    pollfd watch{lifeline, POLLIN, 0};
    const int ready = ::poll(&watch, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    char byte;
    const ssize_t n = ::read(lifeline, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  const pid_t self = ::getpid();
  ::kill(-group, SIGTERM);
  for (int waited = 0; waited < 5000; waited += 100) {
    if (!group_has_others(group, self)) ::_exit(0);
    sleep_ms(100);
  }
  ::kill(-group, SIGKILL);  // the watchdog goes with it
  ::_exit(0);
}

}  // namespace qv::process

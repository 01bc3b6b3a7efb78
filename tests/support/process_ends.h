// Whether a process that is not this test's child (so cannot be waited for) has ended.
#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/wait_until.h"
#endif

namespace qv::testing {

/// True once the process `pid` has ended (or never was); waits up to `limit`. On Linux a
/// zombie that nobody has reaped yet counts as ended: it can do nothing any more.
inline bool ends_within(std::int64_t pid, std::chrono::milliseconds limit) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended =
      WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  const auto gone = [pid] {
    // A plain read: the process may be reaped between the open and the read, which then fails
    // with ESRCH (a stream would throw).
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return true;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  return wait_until(gone, limit);
#endif
}

}  // namespace qv::testing

// Whether a process that is not this test's child (so cannot be waited for) has ended.
#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <fstream>
#include <iterator>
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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.at(close + 2) == 'Z');
  };
  return wait_until(gone, limit);
#endif
}

}  // namespace qv::testing

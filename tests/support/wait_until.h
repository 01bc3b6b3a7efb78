// Waiting for a condition without timing anything: the deadline only ends a wait that would
// otherwise hang, so it is generous enough for a loaded machine (or Wine).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qv::testing {

/// Polls `done` every 10 ms; false when it is still false after `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qv::testing

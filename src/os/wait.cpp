/*
 * Polls a caller's condition in a sleep loop, keeping all its state in locals, so separate calls
 * share nothing here.
 */
#include "os/wait.h"

#include <algorithm>
#include <thread>

namespace qv::os {

bool wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done,
                std::chrono::milliseconds first_pause, std::chrono::milliseconds longest_pause) {
  std::chrono::milliseconds pause = first_pause;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (done()) return true;
    std::this_thread::sleep_for(pause);
    // From 10 ms with a 50 ms cap, the pauses run 10, 20, 40, 50, 50.
    pause = std::min<std::chrono::milliseconds>(pause * 2, longest_pause);
  }
}

}  // namespace qv::os

// Waiting for something that cannot signal, with a deadline: ask, pause, ask again.
#pragma once

#include <chrono>
#include <functional>

namespace qv::os {

/// Asks `done` until it answers true or `deadline` has passed, pausing between two asks: the
/// first pause is `first_pause`, each next one twice the last, up to `longest_pause`. The
/// deadline is checked before every ask, so `done` is not asked once it has passed. True when
/// `done` answered true, false when the deadline came first. Blocks the calling thread; any
/// thread.
bool wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done,
                std::chrono::milliseconds first_pause, std::chrono::milliseconds longest_pause);

}  // namespace qv::os

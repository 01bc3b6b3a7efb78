// A thread that reads one pipe of a child, which the supervisor waits for only as long as it
// chooses to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::supervision {

/// Runs `body` (which owns its pipe end) on a thread of its own. Joined when the reader's
/// outcome is needed and it finishes in time; otherwise left to run on until its stream ends,
/// as when the application is shutting down, or when something else still holds the pipe
/// after the child has ended. Neither copied nor moved; used by the thread that made it.
class ReaderThread {
 public:
  template <typename Body>
  explicit ReaderThread(Body body) {
    try {
      thread_ = std::thread([finish = finish_, body = std::move(body)]() mutable {
        body();
        {
          std::lock_guard<std::mutex> lock(finish->lock);
          finish->done = true;
        }
        finish->changed.notify_all();
      });
    } catch (const std::system_error&) {
      // The body, and with it the pipe end, is dropped: the child's writes to that stream
      // fail instead of blocking, and the caller goes on without what it would have read.
    }
  }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  ~ReaderThread() {
    if (thread_.joinable()) thread_.detach();
  }

  /// Waits for the reader to finish, until `deadline` at most. True when it has finished (or
  /// never ran).
  bool join_until(std::chrono::steady_clock::time_point deadline) {
    if (!thread_.joinable()) return true;
    std::unique_lock<std::mutex> lock(finish_->lock);
    if (!finish_->changed.wait_until(lock, deadline, [&] { return finish_->done; })) return false;
    lock.unlock();
    thread_.join();
    return true;
  }

 private:
  struct Finish {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Finish> finish_ = std::make_shared<Finish>();
  std::thread thread_;
};

}  // namespace qv::supervision

// The queue behind Application::post: tasks from any thread, run in order on one thread, one
// batch at a time. It knows nothing of the event loop: `wake` is how it asks to be run.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace qv::toolkit {

class TaskQueue {
 public:
  using Task = std::function<void()>;

  /// `wake` is called, on the posting thread and outside the queue's lock, when a task arrives
  /// in a queue that has no run pending; the owner then arranges one call of run_batch() (and
  /// another each time run_batch() returns true). It must be safe to call from any thread.
  explicit TaskQueue(std::function<void()> wake);
  /// Destroys the tasks still queued without running them.
  ~TaskQueue();

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  /// Any thread. Queues `task` behind every earlier one and returns true; once close() has
  /// been called, returns false and destroys `task` at once (outside the lock, so a task whose
  /// destructor posts again cannot deadlock).
  bool post(Task task);

  /// The running thread. Runs the tasks that were queued when it was called, oldest first, and
  /// no others: tasks they post wait for the next batch, so a task that posts itself again
  /// cannot keep the thread from everything else. Stops early when close() is called from a
  /// task; the rest of the batch is then destroyed unrun. Returns true when more tasks wait.
  bool run_batch();

  /// Any thread. Refuses every later post and destroys the queued tasks unrun, outside the lock.
  void close();

  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex lock_;  // guards the three members below
  std::deque<Task> tasks_;
  bool run_pending_ = false;
  bool closed_ = false;
};

}  // namespace qv::toolkit

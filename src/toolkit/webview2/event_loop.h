// The Win32 message loop that the WebView2 backend runs, the calls queued on it, and the
// system's request to end the session.
//
// A posted message to a message-only window of the loop's thread wakes it for the calls of the
// First and AfterCallbacks slots (posted messages come before input and painting). Background
// calls run when the thread's queue is empty, input and painting done, and on a timer of the
// same window while a modal loop of the system (moving or sizing a window) pumps messages
// instead of this loop. The WebView2 runtime's completion handlers and events, and the
// single-instance guard's hidden window, are served by the same loop: they all belong to this
// thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "toolkit/backend.h"

namespace qv::toolkit::webview2 {

class EventLoop {
 public:
  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Makes the loop's windows on the calling thread, which becomes the loop's thread. Calls
  /// queued before wait for it.
  os::Status open();
  /// Any thread.
  void call_later(LoopSlot slot, std::function<bool()> work);
  void run();
  void quit();
  void listen_for_quit(std::function<void()> quit);
  void stop_listening_for_quit();

  /// Marks a callback of the backend into the core as running, for as long as it lives:
  /// queued calls wait until it has returned, even when something inside it pumps messages.
  class CallbackScope {
   public:
    explicit CallbackScope(EventLoop& loop);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

   private:
    EventLoop& loop_;
  };

 private:
  using Work = std::function<bool()>;

  static LRESULT CALLBACK routine(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  /// Posts the wake message unless one is on its way. Any thread; takes the lock.
  void wake();
  /// Runs the First and AfterCallbacks calls queued now. Loop thread.
  void run_woken();
  /// Runs each Background call queued now once; true while some remain.
  bool run_background_round();
  bool has_background();
  /// Keeps the background timer running exactly while Background calls wait.
  void update_background_timer();

  std::mutex mutex_;
  std::deque<Work> first_;
  std::deque<Work> after_callbacks_;
  std::deque<Work> background_;
  bool wake_posted_ = false;

  HWND wake_window_ = nullptr;     ///< message-only: wakes and the background timer
  HWND session_window_ = nullptr;  ///< hidden top-level: the session's end is broadcast to these
  int callback_depth_ = 0;
  bool woken_in_callback_ = false;
  bool timer_running_ = false;
  bool quitting_ = false;

  std::function<void()> quit_;
  bool listening_ = false;
};

}  // namespace qv::toolkit::webview2

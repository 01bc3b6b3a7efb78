#include "toolkit/webview2/event_loop.h"

#include <utility>

namespace qv::toolkit::webview2 {
namespace {

constexpr wchar_t kLoopClass[] = L"qv-loop";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kBackgroundTimer = 1;

os::Error failed(const char* call) { return os::Error{call, static_cast<int>(GetLastError())}; }

}  // namespace

EventLoop::~EventLoop() {
  if (wake_window_ != nullptr) DestroyWindow(wake_window_);
  if (session_window_ != nullptr) DestroyWindow(session_window_);
}

os::Status EventLoop::open() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &EventLoop::routine;
  window_class.hInstance = instance;
  window_class.lpszClassName = kLoopClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return failed("RegisterClassExW");
  wake_window_ =
      CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (wake_window_ == nullptr) return failed("CreateWindowExW");
  // Never shown; a message-only window would hear no broadcast.
  session_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kLoopClass, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, instance, this);
  if (session_window_ == nullptr) return failed("CreateWindowExW");
  wake();
  return os::ok_status();
}

void EventLoop::call_later(LoopSlot slot, std::function<bool()> work) {
  {
    const std::lock_guard lock(mutex_);
    switch (slot) {
      case LoopSlot::First:
        first_.push_back(std::move(work));
        break;
      case LoopSlot::AfterCallbacks:
        after_callbacks_.push_back(std::move(work));
        break;
      case LoopSlot::Background:
        background_.push_back(std::move(work));
        break;
    }
  }
  wake();
}

void EventLoop::wake() {
  HWND window;
  {
    const std::lock_guard lock(mutex_);
    if (wake_posted_ || wake_window_ == nullptr) return;
    wake_posted_ = true;
    window = wake_window_;
  }
  // Fails only with a full queue (10 000 messages), which the loop is busy emptying: the
  // calls wait for the next wake.
  if (!PostMessageW(window, kWakeMessage, 0, 0)) {
    const std::lock_guard lock(mutex_);
    wake_posted_ = false;
  }
}

bool EventLoop::has_background() {
  const std::lock_guard lock(mutex_);
  return !background_.empty();
}

void EventLoop::run_woken() {
  std::deque<Work> due;
  {
    const std::lock_guard lock(mutex_);
    wake_posted_ = false;
    due = std::move(first_);
    first_.clear();
    for (auto& work : after_callbacks_) due.push_back(std::move(work));
    after_callbacks_.clear();
  }
  // A call that asks to run again runs again at the next wake, after what came meanwhile.
  std::deque<Work> again;
  for (auto& work : due)
    if (work()) again.push_back(std::move(work));
  if (!again.empty()) {
    {
      const std::lock_guard lock(mutex_);
      for (auto& work : again) after_callbacks_.push_back(std::move(work));
    }
    wake();
  }
  update_background_timer();
}

bool EventLoop::run_background_round() {
  std::deque<Work> due;
  {
    const std::lock_guard lock(mutex_);
    due = std::move(background_);
    background_.clear();
  }
  std::deque<Work> again;
  for (auto& work : due)
    if (work()) again.push_back(std::move(work));
  const std::lock_guard lock(mutex_);
  // Those queued while the round ran come after those of the round that go on.
  for (auto& work : background_) again.push_back(std::move(work));
  background_ = std::move(again);
  return !background_.empty();
}

void EventLoop::update_background_timer() {
  const bool waiting = has_background();
  if (waiting && !timer_running_) {
    timer_running_ = SetTimer(wake_window_, kBackgroundTimer, USER_TIMER_MINIMUM, nullptr) != 0;
  } else if (!waiting && timer_running_) {
    KillTimer(wake_window_, kBackgroundTimer);
    timer_running_ = false;
  }
}

void EventLoop::run() {
  MSG message;
  while (!quitting_) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return;
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (quitting_) return;
    }
    // The queue is empty, input and painting included: the background's turn.
    if (callback_depth_ == 0 && has_background()) {
      run_background_round();
      update_background_timer();
      continue;
    }
    WaitMessage();
  }
}

void EventLoop::quit() {
  quitting_ = true;
  // Ends a modal loop of the system, too, which passes the message on to this one.
  PostQuitMessage(0);
}

void EventLoop::listen_for_quit(std::function<void()> quit) {
  quit_ = std::move(quit);
  listening_ = true;
}

void EventLoop::stop_listening_for_quit() { listening_ = false; }

EventLoop::CallbackScope::CallbackScope(EventLoop& loop) : loop_(loop) { ++loop_.callback_depth_; }

EventLoop::CallbackScope::~CallbackScope() {
  if (--loop_.callback_depth_ == 0 && std::exchange(loop_.woken_in_callback_, false)) {
    {
      const std::lock_guard lock(loop_.mutex_);
      loop_.wake_posted_ = false;
    }
    loop_.wake();
  }
}

LRESULT CALLBACK EventLoop::routine(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kWakeMessage:
      // Something below a callback of the backend pumps messages: the calls wait for it to
      // return (one of them may free what that callback is using).
      if (loop->callback_depth_ > 0) {
        loop->woken_in_callback_ = true;
        return 0;
      }
      loop->run_woken();
      return 0;
    case WM_TIMER:
      if (wparam == kBackgroundTimer && loop->callback_depth_ == 0) {
        loop->run_background_round();
        loop->update_background_timer();
      }
      return 0;
    case WM_QUERYENDSESSION:
      // The exit work (saving the windows' state, stopping the agents server) runs after the
      // loop, which a WM_ENDSESSION handler could not wait for: it starts now, while the
      // system waits for this thread's answer to WM_ENDSESSION, and the process then ends by
      // itself. A shutdown that another program cancels still ends this one, as a logout
      // that was asked for would.
      if (window == loop->session_window_ && loop->listening_ && loop->quit_) loop->quit_();
      return TRUE;
    case WM_ENDSESSION:
      // Not listening (the exit work runs already, or never will): the system ends the
      // process once this returns, its way.
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace qv::toolkit::webview2

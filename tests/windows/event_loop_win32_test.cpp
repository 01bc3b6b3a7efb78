// The WebView2 backend's Win32 message loop, without a webview: the calls queued on it from any
// thread, their slots, the deferral while a callback of the backend runs, and the session's end.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "toolkit/webview2/event_loop.h"

namespace {

using qv::toolkit::LoopSlot;
using qv::toolkit::webview2::EventLoop;

/// Runs `loop` until something quits it (the test's time limit ends a test that hangs).
void run(EventLoop& loop) { loop.run(); }

TEST(EventLoop, RunsCallsFromAnyThreadOnItsOwnInSlotOrderAndAgainWhileTheyAsk) {
  EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  const DWORD loop_thread = GetCurrentThreadId();
  std::vector<std::string> order;
  std::vector<DWORD> threads;
  int repeats = 0;
  std::thread other([&] {
    loop.call_later(LoopSlot::Background, [&] {
      threads.push_back(GetCurrentThreadId());
      order.push_back("background");
      if (++repeats < 3) return true;
      loop.quit();
      return false;
    });
    loop.call_later(LoopSlot::AfterCallbacks, [&] {
      threads.push_back(GetCurrentThreadId());
      order.push_back("after");
      return false;
    });
    loop.call_later(LoopSlot::First, [&] {
      threads.push_back(GetCurrentThreadId());
      order.push_back("first");
      return false;
    });
  });
  other.join();
  run(loop);
  EXPECT_EQ(order,
            (std::vector<std::string>{"first", "after", "background", "background", "background"}));
  for (DWORD thread : threads) EXPECT_EQ(thread, loop_thread);
}

// A background call that always asks again must leave the thread's messages their turn.
TEST(EventLoop, ABusyBackgroundLeavesMessagesTheirTurn) {
  EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  bool message_handled = false;
  loop.call_later(LoopSlot::Background, [&] {
    if (message_handled) {
      loop.quit();
      return false;
    }
    return true;
  });
  // A thread message: handled by the loop's Peek (no window), marked by the hook below.
  static bool* handled = nullptr;
  handled = &message_handled;
  HHOOK hook = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
        const auto* message = reinterpret_cast<const MSG*>(lparam);
        if (code == HC_ACTION && message->message == WM_APP + 77) *handled = true;
        return CallNextHookEx(nullptr, code, wparam, lparam);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 77, 0, 0);
  run(loop);
  UnhookWindowsHookEx(hook);
  EXPECT_TRUE(message_handled);
}

TEST(EventLoop, CallsWaitWhileACallbackOfTheBackendRunsEvenIfItPumpsMessages) {
  EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  bool ran = false;
  {
    EventLoop::CallbackScope scope(loop);
    loop.call_later(LoopSlot::AfterCallbacks, [&] {
      ran = true;
      loop.quit();
      return false;
    });
    MSG message;
    for (int i = 0; i < 20; ++i)
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_FALSE(ran);
  }
  run(loop);
  EXPECT_TRUE(ran);
}

HWND session_window() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        if (std::wstring(name) != L"qv-loop") return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(EventLoop, TheSessionsEndQuitsWhileListeningOnly) {
  EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  const HWND window = session_window();
  ASSERT_NE(window, nullptr);
  int quits = 0;
  loop.listen_for_quit([&] { ++quits; });
  EXPECT_TRUE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0));
  EXPECT_EQ(quits, 1);
  loop.stop_listening_for_quit();
  EXPECT_TRUE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0));
  EXPECT_EQ(quits, 1);
}

}  // namespace

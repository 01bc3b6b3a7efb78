// The single-instance guard on Windows: a named mutex marks the first copy, and its hidden
// window receives each later launch as WM_COPYDATA. Everything Win32 of the guard lives here.
#include "single_instance/single_instance_guard.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/error.h"
#include "os/unique_handle_win32.h"
#include "os/wide_win32.h"

namespace qv::single_instance {

using os::UniqueHandle;

struct SingleInstanceGuard::State {
  std::wstring class_name;
  std::wstring window_title;
  UniqueHandle mutex;  ///< owned by this copy while it is the first
  HWND window = nullptr;
  bool class_registered = false;
  bool first = false;

  // What the window routine needs; touched only on the thread that owns the window.
  SecondLaunchCallback callback;
  std::weak_ptr<toolkit::Application> app;
  bool ready = false;
  std::vector<SecondLaunch> waiting;  ///< launches that came before on_ready

  os::Status become_first();
  void deliver(SecondLaunch launch);
};

namespace {

// The second copy looks for the first copy's window this often, this long apart.
constexpr int kSearchAttempts = 40;
constexpr DWORD kSearchPauseMs = 25;
constexpr UINT kAnswerTimeoutMs = 10000;

os::Error failed(const std::string& what, DWORD error) {
  return os::Error{what + ": " + os::describe({what, static_cast<int>(error)})};
}

std::string working_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return "";
    if (length < buffer.size()) {
      buffer.resize(length);
      return os::narrow(buffer);
    }
    buffer.resize(length);
  }
}

LRESULT CALLBACK guard_window_routine(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using State = SingleInstanceGuard::State;
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (state == nullptr || data == nullptr) return 1;
      const std::string_view payload(static_cast<const char*>(data->lpData),
                                     data->lpData ? data->cbData : 0);
      // Any other type is answered and otherwise ignored.
      if (auto hand_over = read_hand_over(static_cast<std::uint32_t>(data->dwData), payload))
        state->deliver(SecondLaunch{std::move(*hand_over), ""});
      return 1;
    }
    case WM_DESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

[[noreturn]] void leave() {
  // Nothing of this copy exists yet that needs tidying: no window, no thread, no file.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

std::string launch_activation_token() { return ""; }

SingleInstanceGuard::SingleInstanceGuard(std::vector<std::string> arguments,
                                         SecondLaunchCallback callback)
    : arguments_(std::move(arguments)), callback_(std::move(callback)), state_(new State) {
  state_->callback = callback_;
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (state_->first) on_exit(nullptr);
}

os::Status SingleInstanceGuard::init(toolkit::ServiceContext& context) {
  const std::string& identifier = context.config().identifier;
  State& s = *state_;
  s.class_name = os::wide(identifier + "-sic");
  s.window_title = os::wide(identifier + "-siw");
  const std::wstring mutex_name = os::wide(identifier + "-sim");

  s.mutex = UniqueHandle(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
  if (!s.mutex) return failed("CreateMutexW", GetLastError());
  if (GetLastError() != ERROR_ALREADY_EXISTS) return s.become_first();

  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (HWND first = FindWindowW(s.class_name.c_str(), s.window_title.c_str())) {
      DWORD owner = 0;
      GetWindowThreadProcessId(first, &owner);
      // Only the process in the foreground may hand the foreground on: this one, just
      // launched by the user, lets the first copy bring its window forward.
      AllowSetForegroundWindow(owner);
      const std::string payload = hand_over_payload(working_folder(), arguments_);
      COPYDATASTRUCT data{};
      data.dwData = kHandOverFrame;
      data.cbData = static_cast<DWORD>(payload.size());
      data.lpData = const_cast<char*>(payload.data());
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          kAnswerTimeoutMs, &answer);
      leave();
    }
    // A first copy that has released the mutex (it is ending, or it ended abruptly) leaves it
    // to this one: the launch is not lost.
    const DWORD taken = WaitForSingleObject(s.mutex.get(), 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) return s.become_first();
    Sleep(kSearchPauseMs);
  }
  leave();
}

os::Status SingleInstanceGuard::State::become_first() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = guard_window_routine;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  // A class of this name may be left from an earlier guard in this process.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return failed("RegisterClassExW", GetLastError());
  class_registered = true;
  window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                           class_name.c_str(), window_title.c_str(), 0, 0, 0, 0, 0, nullptr,
                           nullptr, instance, this);
  if (window == nullptr) return failed("CreateWindowExW", GetLastError());
  SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  first = true;
  return os::ok_status();
}

void SingleInstanceGuard::State::deliver(SecondLaunch launch) {
  if (!ready) {
    waiting.push_back(std::move(launch));
    return;
  }
  const toolkit::AppHandle strong = app.lock();
  if (strong && callback) callback(strong, launch);
}

void SingleInstanceGuard::on_ready(const toolkit::AppHandle& app) {
  State& s = *state_;
  if (!s.first) return;
  s.app = app;
  s.ready = true;
  std::vector<SecondLaunch> waiting = std::move(s.waiting);
  s.waiting.clear();
  for (auto& launch : waiting) s.deliver(std::move(launch));
}

void SingleInstanceGuard::on_exit(const toolkit::AppHandle&) {
  State& s = *state_;
  if (!s.first) return;
  // The window goes before the mutex: a copy that finds the mutex free next must not find
  // this copy's window still there and hand its launch to it.
  if (s.window != nullptr) DestroyWindow(std::exchange(s.window, nullptr));
  if (s.class_registered) UnregisterClassW(s.class_name.c_str(), GetModuleHandleW(nullptr));
  s.class_registered = false;
  ReleaseMutex(s.mutex.get());
  s.mutex.reset();
  s.ready = false;
  s.first = false;
}

}  // namespace qv::single_instance

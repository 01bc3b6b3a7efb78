#include "toolkit/webview2/webview2_backend.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/wide_win32.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/handler.h"
#include "toolkit/webview2/native_window.h"

namespace qv::toolkit {

std::unique_ptr<Backend> make_backend() { return std::make_unique<webview2::WebView2Backend>(); }

namespace webview2 {

void WebView2Backend::prepare(const AppConfig&) {
  // Each window is sized for its own monitor's DPI (placement.cpp); without this the system
  // would stretch a 96-DPI bitmap of it. Before any window exists, the manifest left as it is.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The runtime's objects (and ShellExecuteExW, which opens outside links) want the UI thread
  // to be a single-threaded apartment. It stays one for the process's life.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

os::Status WebView2Backend::open_display() {
  // The loop's own windows: tasks posted from here on reach the loop once it runs.
  return loop_.open();
}

os::Status WebView2Backend::open(AppCore& core) {
  core_ = &core;
  if (os::Status status = loader_.load(); !status) return status;
  const auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        environment_made(result, environment);
        return S_OK;
      });
  return loader_.create_environment(core.config(), completed.get());
}

void WebView2Backend::environment_made(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    // Nothing can show a page: the start fails, as a missing runtime does.
    EventLoop::CallbackScope scope(loop_);
    core_->exit_fatally(config().product_name + " failed to start: " +
                        loader_.start_failure(FAILED(result) ? result : E_POINTER));
  }
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  if (LPWSTR version = nullptr; SUCCEEDED(environment_->get_BrowserVersionString(&version))) {
    std::lock_guard<std::mutex> lock(version_lock_);
    runtime_version_ = os::narrow(take_string(version));
  }
  // A window may go while an earlier one makes its controller: walk a copy.
  const std::vector<WebViewWindow*> waiting = windows_;
  for (WebViewWindow* window : waiting)
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end())
      window->start_webview(environment_.get());
}

void WebView2Backend::debug_log(std::string_view line) {
  // The system's debug output: a debugger, or a viewer of it, shows it; nobody else pays.
  OutputDebugStringW(os::wide(std::string(line) + "\n").c_str());
}

os::Status WebView2Backend::set_clipboard_text(std::string_view text) {
  // CF_UNICODETEXT: UTF-16 with its terminating zero, in memory the clipboard then owns.
  const std::wstring wide = os::wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return os::Error{"GlobalAlloc", static_cast<int>(GetLastError())};
  if (void* target = GlobalLock(memory); target != nullptr) {
    std::memcpy(target, wide.c_str(), bytes);
    GlobalUnlock(memory);
  }
  if (!OpenClipboard(nullptr)) {
    const int code = static_cast<int>(GetLastError());
    GlobalFree(memory);
    return os::Error{"OpenClipboard", code};
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    const int code = static_cast<int>(GetLastError());
    CloseClipboard();
    GlobalFree(memory);
    return os::Error{"SetClipboardData", code};
  }
  CloseClipboard();  // the clipboard owns `memory` now
  return os::ok_status();
}

std::string WebView2Backend::webview_version() const {
  std::lock_guard<std::mutex> lock(version_lock_);
  return runtime_version_.empty() ? std::string("WebView2") : "WebView2 " + runtime_version_;
}

void WebView2Backend::call_later(LoopSlot slot, std::function<bool()> work) {
  loop_.call_later(slot, std::move(work));
}

void WebView2Backend::listen_for_quit(std::function<void()> quit) {
  loop_.listen_for_quit(std::move(quit));
}

void WebView2Backend::release_engine() {
  // The views first (each holds the environment too), as the runtime closes them itself.
  for (WebViewWindow* window : windows_) window->close_webview();
  environment_.reset();
}

void WebView2Backend::flush() {
  // What GDI batched for the windows goes out now; the runtime draws by itself.
  GdiFlush();
}

bool WebView2Backend::prefers_dark() const {
  // The "apps" half of the colour setting (Settings > Personalisation > Colours); absent
  // before Windows 10 1809 and on Wine, which means light.
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

os::Result<std::unique_ptr<NativeWindow>> WebView2Backend::make_window(
    const WindowSettings& settings, const WindowLook& look, WindowHost& host) {
  auto window = WebViewWindow::make(*this, host, settings, look);
  if (!window) return std::move(window).error();
  if (environment_) (*window)->start_webview(environment_.get());
  return std::unique_ptr<NativeWindow>(std::move(*window));
}

void WebView2Backend::window_made(WebViewWindow& window) { windows_.push_back(&window); }

void WebView2Backend::window_gone(WebViewWindow& window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
}

bool WebView2Backend::has_window(const WebViewWindow* window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

std::vector<PhysicalRect> WebView2Backend::monitors() const {
  std::vector<PhysicalRect> rects;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{sizeof info};
        if (GetMonitorInfoW(monitor, &info)) {
          const RECT& r = info.rcMonitor;
          reinterpret_cast<std::vector<PhysicalRect>*>(data)->push_back(
              {r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
               static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&rects));
  return rects;
}

}  // namespace webview2
}  // namespace qv::toolkit

// The WebView2 backend: Win32 windows with WebView2 controllers, on a Win32 message loop of a
// single-threaded apartment. The runtime is reached through WebView2Loader.dll from the
// program's own folder (loader.h); its environment is made once, asynchronously, and every
// window asks it for its controller once it exists.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app_core.h"
#include "toolkit/backend.h"
#include "toolkit/webview2/com_ptr.h"
#include "toolkit/webview2/event_loop.h"
#include "toolkit/webview2/loader.h"
#include "toolkit/webview2/webview2_sdk.h"

namespace qv::toolkit::webview2 {

class WebViewWindow;

class WebView2Backend final : public Backend {
 public:
  WebView2Backend() = default;
  WebView2Backend(const WebView2Backend&) = delete;
  WebView2Backend& operator=(const WebView2Backend&) = delete;

  void prepare(const AppConfig& config) override;
  os::Status open_display() override;
  os::Status open(AppCore& core) override;
  void call_later(LoopSlot slot, std::function<bool()> work) override;
  void run_loop() override { loop_.run(); }
  void quit_loop() override { loop_.quit(); }
  void listen_for_quit(std::function<void()> quit) override;
  void stop_listening_for_quit() override { loop_.stop_listening_for_quit(); }
  void flush() override;
  /// Every view's controller closed, then the environment let go: the runtime's browser
  /// process ends once no host holds it, its profile written.
  void release_engine() override;
  bool prefers_dark() const override;
  os::Result<std::unique_ptr<NativeWindow>> make_window(const WindowSettings& settings,
                                                        const WindowLook& look,
                                                        WindowHost& host) override;
  /// WebView2 starts a browser process for the environment at once, and a renderer per page:
  /// a view made ahead would save nothing that the environment has not saved already.
  bool has_prepared_view() const override { return false; }
  void prepare_view() override {}
  std::vector<PhysicalRect> monitors() const override;
  bool can_position_windows() const override { return true; }
  os::Status set_clipboard_text(std::string_view text) override;
  void debug_log(std::string_view line) override;
  std::string webview_version() const override;

  // For the windows.
  EventLoop& loop() { return loop_; }
  AppCore& core() { return *core_; }
  const AppConfig& config() const { return core_->config(); }
  void window_made(WebViewWindow& window);
  void window_gone(WebViewWindow& window);
  /// Whether `window` still exists (a completion handler's check).
  bool has_window(const WebViewWindow* window) const;
  /// Answers a request of the asset origin from the embedded page table (asset_scheme.cpp).
  HRESULT serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args);

 private:
  void environment_made(HRESULT result, ICoreWebView2Environment* environment);

  EventLoop loop_;
  AppCore* core_ = nullptr;
  Loader loader_;
  ComPtr<ICoreWebView2Environment> environment_;
  /// The runtime's version, read once its environment exists; asked from any thread.
  mutable std::mutex version_lock_;
  std::string runtime_version_;
  /// The windows that exist, to be given the environment when it comes.
  std::vector<WebViewWindow*> windows_;
};

}  // namespace qv::toolkit::webview2

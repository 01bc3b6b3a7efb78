// A window's WebView2 controller: its making, the runtime's own browser behaviour turned off,
// the events of the view (each handled in the file of its concern), the requests queued until
// it exists, its zoom, its web process and its loads.
#include <objbase.h>

#include <utility>

#include "os/wide_win32.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/command_channel.h"
#include "toolkit/webview2/handler.h"
#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"

namespace qv::toolkit::webview2 {

void WebViewWindow::start_webview(ICoreWebView2Environment* environment) {
  if (controller_ || hwnd_ == nullptr) return;
  // The handler names the window by pointer and serial number: a window closed meanwhile is
  // off the backend's list (and a new one at the same address has another number), and the
  // controller made for its window is closed unused.
  WebView2Backend* backend = &backend_;
  WebViewWindow* self = this;
  const std::uint64_t serial = serial_;
  const auto completed =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          [backend, self, serial](HRESULT result, ICoreWebView2Controller* controller) {
            if (backend->has_window(self) && self->serial_ == serial)
              self->controller_made(result, controller);
            else if (controller != nullptr)
              controller->Close();
            return S_OK;
          });
  const HRESULT result = environment->CreateCoreWebView2Controller(hwnd_, completed.get());
  if (FAILED(result)) {
    // Heard later, from the loop: the window may still be in the making (make_window).
    backend->call_later(LoopSlot::AfterCallbacks, [backend, self, serial, result] {
      if (backend->has_window(self) && self->serial_ == serial)
        self->controller_made(result, nullptr);
      return false;
    });
  }
}

void WebViewWindow::controller_made(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr || hwnd_ == nullptr) {
    // The window stays empty, and a reload cannot help: the application hears at once, as
    // when the browser process exits (the crash rule reports a second death within its time;
    // the reload it asks for first is dropped).
    webview_failed_ = true;
    pending_.clear();
    if (attached_) {
      EventLoop::CallbackScope scope(backend_.loop());
      host_.web_process_gone();
      if (attached_) host_.web_process_gone();
    }
    return;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    controller_->Close();
    controller_.reset();
    webview_failed_ = true;
    return;
  }
  channel_->view = view_.get();
  configure_view();
  register_events();
  update_bounds();
  update_visibility();
  if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
  // The requests made meanwhile, in order.
  std::deque<std::function<void()>> requests = std::move(pending_);
  pending_.clear();
  for (auto& request : requests) request();
}

void WebViewWindow::configure_view() {
  if (background_) {
    if (auto controller2 = query<ICoreWebView2Controller2>(controller_)) {
      const std::uint32_t v = background_->value;
      COREWEBVIEW2_COLOR colour{255, static_cast<BYTE>((v >> 16) & 0xff),
                                static_cast<BYTE>((v >> 8) & 0xff), static_cast<BYTE>(v & 0xff)};
      controller2->put_DefaultBackgroundColor(colour);
    }
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
  // The runtime's own browser behaviour, so that the shell's keys and rules are the only ones:
  // no developer tools, no status bar, no zoom of its own (keys and Ctrl+wheel: the shell's
  // keys zoom, keys.cpp), no accelerator keys of its own (print, find, its Back key), no
  // swipe through the history. Downloads stay as the runtime offers them (its own prompt
  // and list), as a browser would.
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // Its context menu offers the runtime's browser (back, forward, reload, save, print,
  // inspect) more than editing: it is off whole, as simpler and surer than picking items.
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  // The page's own alert() and confirm() dialogs stay, as on Linux.
  if (auto settings3 = query<ICoreWebView2Settings3>(settings))
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto settings6 = query<ICoreWebView2Settings6>(settings))
    settings6->put_IsSwipeNavigationEnabled(FALSE);
  // The bridge and the services' scripts, in every document from its start.
  for (const std::string& script : command_scripts(backend_.core().page_scripts()))
    view_->AddScriptToExecuteOnDocumentCreated(os::wide(script).c_str(), nullptr);
  // Requests of the asset origin are answered by the program, and by nothing else: none goes
  // to the network.
  const std::wstring filter = os::wide(backend_.config().asset_scheme + "://*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void WebViewWindow::register_events() {
  // Each handler holds the window by pointer: the controller (and with it every handler) is
  // closed before the window goes (close_webview), and the runtime calls none after that.
  EventRegistrationToken token;
  view_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args);
          }).get(),
      &token);
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          }).get(),
      &token);
  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(args);
          }).get(),
      &token);
  view_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>([this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return on_permission(args);
          }).get(),
      &token);
  WebView2Backend* backend = &backend_;
  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>([backend](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return backend->serve_asset(args);
          }).get(),
      &token);
  view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind)) || !attached_) return S_OK;
            EventLoop::CallbackScope scope(backend_.loop());
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The page's renderer died: the core reloads it, or tells the application when
              // it dies again within its time.
              host_.web_process_gone();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              // The browser process took every view with it and closed them: a reload cannot
              // bring this one back, so the application hears at once. The crash rule reports
              // a second death within its time; the reload it asks for first is dropped.
              webview_failed_ = true;
              host_.web_process_gone();
              if (attached_) host_.web_process_gone();
            }
            // Other kinds (an unresponsive renderer, a frame's or a helper's process) leave
            // the page as it is.
            return S_OK;
          }).get(),
      &token);
  view_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            if (!attached_) return S_OK;
            EventLoop::CallbackScope scope(backend_.loop());
            host_.page_loaded();
            return S_OK;
          }).get(),
      &token);
  controller_->add_AcceleratorKeyPressed(
      make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>([this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_accelerator_key(args);
          }).get(),
      &token);
  controller_->add_ZoomFactorChanged(
      make_handler<ICoreWebView2ZoomFactorChangedEventHandler>([this](ICoreWebView2Controller* controller, IUnknown*) {
            double factor = zoom_;
            if (SUCCEEDED(controller->get_ZoomFactor(&factor))) zoom_ = factor;
            if (!attached_) return S_OK;
            EventLoop::CallbackScope scope(backend_.loop());
            host_.report_zoom(zoom_);
            return S_OK;
          }).get(),
      &token);
}

void WebViewWindow::when_ready(std::function<void()> request) {
  if (controller_) {
    request();
  } else if (!webview_failed_) {
    pending_.push_back(std::move(request));
  }
}

void WebViewWindow::update_bounds() {
  if (!controller_ || hwnd_ == nullptr) return;
  RECT area{};
  GetClientRect(hwnd_, &area);
  controller_->put_Bounds(area);
}

void WebViewWindow::update_visibility() {
  // A hidden or minimised window's view stops drawing (and tells its page it is hidden).
  if (controller_ && hwnd_ != nullptr)
    controller_->put_IsVisible(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
}

void WebViewWindow::close_webview() {
  if (channel_) channel_->view = nullptr;
  view_.reset();
  if (controller_) {
    controller_->Close();
    controller_.reset();
  }
  pending_.clear();
}

double WebViewWindow::zoom() const { return zoom_; }

void WebViewWindow::set_zoom(double level) {
  zoom_ = level;
  if (controller_) controller_->put_ZoomFactor(level);
  // Without a controller yet, it takes zoom_ when it comes (controller_made).
}

std::optional<std::string> WebViewWindow::current_url() const {
  if (view_) {
    LPWSTR source = nullptr;
    if (SUCCEEDED(view_->get_Source(&source))) {
      const std::wstring address = take_string(source);
      // Before the first load has begun, the view names about:blank; the page asked for is
      // the truer answer then.
      if (!address.empty() && address != L"about:blank") return os::narrow(address);
    }
  }
  if (requested_url_.empty()) return std::nullopt;
  return requested_url_;
}

}  // namespace qv::toolkit::webview2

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

namespace {

/// How often a window asks for its controller before its view counts as one that cannot be made.
constexpr int kControllerAttempts = 2;

}  // namespace

void WebViewWindow::start_webview(ICoreWebView2Environment* environment) {
  if (controller_ || making_controller_ || webview_failed_ || hwnd_ == nullptr) return;
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  make_controller();
}

void WebViewWindow::make_controller() {
  // The handler names the window by pointer, serial number and attempt: a window closed
  // meanwhile is off the backend's list (and a new one at the same address has another
  // number), and the controller made for it, or for an attempt given up, is closed unused.
  WebView2Backend* backend = &backend_;
  WebViewWindow* self = this;
  const std::uint64_t serial = serial_;
  const int attempt = ++controller_attempts_;
  making_controller_ = true;
  const auto current = [backend, self, serial, attempt] {
    return backend->has_window(self) && self->serial_ == serial &&
           self->controller_attempts_ == attempt;
  };
  const auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [self, current](HRESULT result, ICoreWebView2Controller* controller) {
        if (current())
          self->controller_made(result, controller);
        else if (controller != nullptr)
          controller->Close();
        return S_OK;
      });
  const HRESULT result = environment_->CreateCoreWebView2Controller(hwnd_, completed.get());
  if (FAILED(result)) {
    // Heard later, from the loop: the window may still be in the making (make_window).
    backend->call_later(LoopSlot::AfterCallbacks, [self, current, result] {
      if (current()) self->controller_made(result, nullptr);
      return false;
    });
  }
}

void WebViewWindow::controller_made(HRESULT result, ICoreWebView2Controller* controller) {
  making_controller_ = false;
  if (hwnd_ == nullptr) {
    // The window went while its controller was on the way.
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    view_failed(FAILED(result) ? result : E_POINTER);
    return;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
  if (const HRESULT got = controller_->get_CoreWebView2(view_.put()); FAILED(got) || !view_) {
    view_failed(FAILED(got) ? got : E_POINTER);
    return;
  }
  channel_->view = view_.get();
  configure_view();
  register_events();
  update_bounds();
  update_visibility();
  if (zoom_ != 1.0) controller_->put_ZoomFactor(zoom_);
  add_scripts();
}

void WebViewWindow::add_scripts() {
  // The bridge and the services' scripts, in every document from its start. A script is in
  // place only once its completion handler has run: the first navigation waits for all of
  // them (view_ready), and one that fails fails the view.
  const std::vector<std::string> scripts = command_scripts(backend_.core().page_scripts());
  scripts_waiting_ = scripts.size();
  WebView2Backend* backend = &backend_;
  WebViewWindow* self = this;
  const std::uint64_t serial = serial_;
  const int attempt = controller_attempts_;
  for (const std::string& script : scripts) {
    using Completed = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
    const auto added =
        make_handler<Completed>([backend, self, serial, attempt](HRESULT result, LPCWSTR) {
          if (backend->has_window(self) && self->serial_ == serial &&
              self->controller_attempts_ == attempt && self->view_)
            self->script_added(result);
          return S_OK;
        });
    const HRESULT result =
        view_->AddScriptToExecuteOnDocumentCreated(os::wide(script).c_str(), added.get());
    if (FAILED(result)) {
      view_failed(result);
      return;
    }
    // A completion heard at once may have failed the view already.
    if (!view_ || controller_attempts_ != attempt) return;
  }
  if (scripts.empty()) view_ready();
}

void WebViewWindow::script_added(HRESULT result) {
  if (ready_ || scripts_waiting_ == 0) return;
  if (FAILED(result)) {
    view_failed(result);
    return;
  }
  if (--scripts_waiting_ == 0) view_ready();
}

void WebViewWindow::view_ready() {
  ready_ = true;
  // The requests made meanwhile, in order.
  std::deque<std::function<void()>> requests = std::move(pending_);
  pending_.clear();
  for (auto& request : requests) request();
}

void WebViewWindow::view_failed(HRESULT result) {
  // This attempt's controller goes; its late callbacks find a later attempt number.
  drop_view();
  scripts_waiting_ = 0;
  if (controller_attempts_ < kControllerAttempts && environment_) {
    make_controller();
    return;
  }
  // A window whose view cannot be made would stay empty, with nowhere to say why (a Notice
  // needs a view): the start ends as when the runtime is missing, and what the run started
  // stops with the process.
  webview_failed_ = true;
  pending_.clear();
  EventLoop::CallbackScope scope(backend_.loop());
  backend_.core().exit_fatally(
      backend_.config().product_name + " failed to start: " + std::string(kViewFailed) + ": " +
      os::describe(os::Error{"CreateCoreWebView2Controller", static_cast<int>(result)}));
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
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args);
          })
          .get(),
      &token);
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return on_new_window(args);
          })
          .get(),
      &token);
  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_web_message(args);
          })
          .get(),
      &token);
  view_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return on_permission(args);
          })
          .get(),
      &token);
  WebView2Backend* backend = &backend_;
  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [backend](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return backend->serve_asset(args);
          })
          .get(),
      &token);
  view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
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
          })
          .get(),
      &token);
  view_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            if (!attached_) return S_OK;
            EventLoop::CallbackScope scope(backend_.loop());
            host_.page_loaded();
            return S_OK;
          })
          .get(),
      &token);
  controller_->add_AcceleratorKeyPressed(
      make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_accelerator_key(args);
          })
          .get(),
      &token);
  controller_->add_ZoomFactorChanged(make_handler<ICoreWebView2ZoomFactorChangedEventHandler>(
                                         [this](ICoreWebView2Controller* controller, IUnknown*) {
                                           double factor = zoom_;
                                           if (SUCCEEDED(controller->get_ZoomFactor(&factor)))
                                             zoom_ = factor;
                                           if (!attached_) return S_OK;
                                           EventLoop::CallbackScope scope(backend_.loop());
                                           host_.report_zoom(zoom_);
                                           return S_OK;
                                         })
                                         .get(),
                                     &token);
}

void WebViewWindow::when_ready(std::function<void()> request) {
  if (ready_) {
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

void WebViewWindow::drop_view() {
  if (channel_) channel_->view = nullptr;
  view_.reset();
  if (controller_) {
    controller_->Close();
    controller_.reset();
  }
  ready_ = false;
}

void WebViewWindow::close_webview() {
  drop_view();
  pending_.clear();
  environment_.reset();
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

// What a window may load and what becomes of a page's request for a new window.
//
// The asset origin's pages speak for the application (a Notice, the loading state), so only
// the application's own loads reach them: a page that sends its window there (a link, a form,
// a script, a redirect) is refused before the window's filter is asked. NavigationStarting
// tells the application's Navigate and a page's `location.href = ...` apart by nothing sure
// (neither is user-initiated), so each window remembers the addresses it was sent to (load,
// reload_after_crash) and takes the first navigation to such an address that no user started
// and no server redirected as the application's. NavigationStarting is raised for the top
// frame only (frames have events of their own, which the backend does not ask for), so the
// filter hears top-frame navigations only, truthfully.
#include <objbase.h>

#include <algorithm>

#include "os/wide_win32.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/handler.h"
#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"

namespace qv::toolkit::webview2 {
namespace {

bool starts_with_scheme(std::wstring_view uri, std::wstring_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != L':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (towlower(uri[i]) != towlower(scheme[i])) return false;
  return true;
}

}  // namespace

std::string WebViewWindow::comparable_address(const std::string& uri) {
  const auto parsed = url::Url::parse(uri);
  return parsed ? parsed->href() : uri;
}

bool WebViewWindow::is_own_page(std::wstring_view uri) const {
  return starts_with_scheme(uri, os::wide(backend_.config().asset_scheme));
}

void WebViewWindow::load(const std::string& uri) {
  requested_url_ = uri;
  when_ready([this, uri] {
    own_loads_.push_back(comparable_address(uri));
    if (FAILED(view_->Navigate(os::wide(uri).c_str()))) {
      // Not an address the view takes: it goes nowhere, and no decision comes for it.
      own_loads_.pop_back();
    }
  });
}

bool WebViewWindow::run_script(std::string_view script) {
  // Queued like a load until the view exists; the runtime runs it in the page shown then. The
  // result is not wanted: the handler drops it (the reference does not promise that the
  // handler may be left out).
  when_ready([this, code = os::wide(script)] {
    if (webview_failed_) return;
    const auto dropped = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) { return S_OK; });
    view_->ExecuteScript(code.c_str(), dropped.get());
  });
  return true;
}

void WebViewWindow::reload_after_crash() {
  when_ready([this] {
    if (webview_failed_) return;
    if (const auto uri = current_url()) own_loads_.push_back(comparable_address(*uri));
    view_->Reload();
  });
}

bool WebViewWindow::take_own_load(const std::string& uri, bool user_initiated, bool redirected) {
  if (user_initiated || redirected) return false;
  const auto it = std::find(own_loads_.begin(), own_loads_.end(), comparable_address(uri));
  if (it == own_loads_.end()) return false;
  // Older loads were replaced by this one; a late navigation to one of them is a page's.
  own_loads_.erase(own_loads_.begin(), it + 1);
  return true;
}

HRESULT WebViewWindow::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const std::wstring uri = take_string(raw);
  BOOL user_initiated = FALSE;
  BOOL redirected = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  args->get_IsRedirected(&redirected);
  const std::string address = os::narrow(uri);
  const bool by_application = take_own_load(address, user_initiated, redirected);

  bool allowed;
  if (redirected) {
    // A redirect is the server's word, whatever started the load.
    allowed = !is_own_page(uri);
  } else {
    // Back and forward meet this rule too (the runtime this backend asks for does not tell
    // them apart): never to an own page unless the application sent the view there.
    allowed = by_application || !is_own_page(uri);
  }
  if (allowed && attached_) {
    // The core's rule (never a page of an ended origin) and the window's filter.
    const auto target = url::Url::parse(address);
    EventLoop::CallbackScope scope(backend_.loop());
    allowed = target && host_.navigation_allowed(Navigation{*target, true, by_application});
  }
  if (!allowed) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebViewWindow::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // No page ever gets a second webview window; the handler may send it elsewhere.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const auto target = url::Url::parse(os::narrow(take_string(raw)));
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  if (target && attached_) {
    EventLoop::CallbackScope scope(backend_.loop());
    // The engine spends the page's activation on each window it asks for (a second window.open
    // of one click is not user-initiated), and the host sees no input of the browser's own
    // window: a user-initiated request stands for a click or key press of its own.
    if (user_initiated) host_.user_activated();
    host_.new_window_requested(*target, user_initiated == TRUE);
  }
  return S_OK;
}

}  // namespace qv::toolkit::webview2

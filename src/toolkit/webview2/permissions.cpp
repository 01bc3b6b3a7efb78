// What pages may ask of the desktop: desktop notifications for the origins the application
// allows, nothing else (camera, microphone, location, clipboard reads, ...). Every answer is
// given at once, without asking the user: there is no browser chrome to ask in, and the one
// page that needs anything (the local server's interface) is known. Allowed notifications are
// shown by the runtime itself.
#include "os/wide_win32.h"
#include "toolkit/webview2/co_string.h"
#include "toolkit/webview2/com_ptr.h"
#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"

namespace qv::toolkit::webview2 {

HRESULT WebViewWindow::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind{};
  bool allow = false;
  if (SUCCEEDED(args->get_PermissionKind(&kind)) &&
      kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS && attached_) {
    // The address of the page that asks, as the browser process knows it.
    LPWSTR raw = nullptr;
    if (SUCCEEDED(args->get_Uri(&raw))) {
      const std::string uri = os::narrow(take_string(raw));
      allow = host_.may_notify(uri.c_str());
    }
  }
  // Every request is decided here, each time. The runtime would otherwise keep the answer in
  // the profile and give it to the origin's later requests itself, never asking again: a grant
  // withdrawn since (the origin's server ended; whatever listens there now is not ours) would
  // still stand. A runtime older than this interface has no way to be told; it is left as it is.
  if (const auto saving = query<ICoreWebView2PermissionRequestedEventArgs3>(
          ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)))
    saving->put_SavesInProfile(FALSE);
  args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
  return S_OK;
}

}  // namespace qv::toolkit::webview2

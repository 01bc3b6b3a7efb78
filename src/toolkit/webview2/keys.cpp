// The keys a desktop user expects of a window without browser chrome, as on Linux.
//
// The keys are taken in AcceleratorKeyPressed, before the page: a page can neither see nor
// cancel them, so a page that swallows every key cannot keep the user from closing or
// quitting. The runtime's own accelerator keys are off (webview.cpp), so these are the only
// ones. Virtual-key codes name a letter key by the Latin letter it has on a layout that
// writes no Latin letters, so Ctrl+W is where the user knows it there too.
#include <optional>

#include "os/wide_win32.h"
#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"
#include "toolkit/zoom.h"

namespace qv::toolkit::webview2 {
namespace {

enum class Shortcut { Quit, Close, ZoomIn, ZoomOut, ZoomReset, Reload, Back, FullScreen };

bool down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

std::optional<Shortcut> shortcut_for(UINT key) {
  const bool ctrl = down(VK_CONTROL);
  const bool shift = down(VK_SHIFT);
  const bool alt = down(VK_MENU);
  const bool win = down(VK_LWIN) || down(VK_RWIN);
  // Shift counts except where a layout needs it to reach the key at all ("+" is Shift+"=").
  const bool ctrl_any_shift = ctrl && !alt && !win;
  const bool ctrl_only = ctrl_any_shift && !shift;
  const bool none = !ctrl && !shift && !alt && !win;
  switch (key) {
    case 'Q':
      if (ctrl_only) return Shortcut::Quit;
      break;
    case 'W':
      if (ctrl_only) return Shortcut::Close;
      break;
    case 'R':
      if (ctrl_only) return Shortcut::Reload;
      break;
    case VK_OEM_PLUS:
    case VK_ADD:
      if (ctrl_any_shift) return Shortcut::ZoomIn;
      break;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      if (ctrl_only) return Shortcut::ZoomOut;
      break;
    case '0':
    case VK_NUMPAD0:
      if (ctrl_only) return Shortcut::ZoomReset;
      break;
    case VK_F5:
      if (none) return Shortcut::Reload;
      break;
    case VK_F11:
      if (none) return Shortcut::FullScreen;
      break;
    case VK_LEFT:
      if (alt && !ctrl && !shift && !win) return Shortcut::Back;
      break;
    case VK_BROWSER_BACK:
      if (none) return Shortcut::Back;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

HRESULT WebViewWindow::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  // Alt+Left comes as a system key.
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
      kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
    return S_OK;
  const auto shortcut = shortcut_for(key);
  if (!shortcut) return S_OK;  // the page's
  args->put_Handled(TRUE);
  switch (*shortcut) {
    case Shortcut::Quit:
      if (attached_) {
        EventLoop::CallbackScope scope(backend_.loop());
        host_.quit_by_user();
      }
      break;
    case Shortcut::Close:
      // The system's close, once this event has returned: the close request is heard, then
      // the window goes.
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      break;
    case Shortcut::ZoomIn:
      set_zoom(zoom_in(zoom()));
      break;
    case Shortcut::ZoomOut:
      set_zoom(zoom_out(zoom()));
      break;
    case Shortcut::ZoomReset:
      set_zoom(kDefaultZoom);
      break;
    case Shortcut::Reload:
      // The user's reload stays where the view is, an own page included: the application's.
      if (view_) {
        if (const auto uri = current_url()) own_loads_.push_back(comparable_address(*uri));
        view_->Reload();
      }
      break;
    case Shortcut::Back:
      go_back_if_allowed();
      break;
    case Shortcut::FullScreen:
      set_fullscreen(!is_fullscreen());
      break;
  }
  return S_OK;
}

void WebViewWindow::go_back_if_allowed() {
  BOOL can = FALSE;
  if (!view_ || FAILED(view_->get_CanGoBack(&can)) || !can) return;
  // From an own page never; the way to an own page is refused when it starts (navigation.cpp).
  const auto now = current_url();
  if (now && is_own_page(os::wide(*now))) return;
  view_->GoBack();
}

}  // namespace qv::toolkit::webview2

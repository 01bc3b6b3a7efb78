// Position and size of a window, in physical pixels. The process is aware of each monitor's
// DPI (WebView2Backend::prepare): a window's client area is its logical inner size scaled by
// the window's DPI / 96, and its outer size follows from AdjustWindowRectExForDpi; a window
// moved to a monitor of another DPI takes the size the system suggests, which keeps its
// logical size.
#include <algorithm>
#include <cmath>

#include "toolkit/webview2/native_window.h"
#include "toolkit/webview2/webview2_backend.h"

namespace qv::toolkit::webview2 {
namespace {

constexpr UINT kBaseDpi = USER_DEFAULT_SCREEN_DPI;  // 96

LONG scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), kBaseDpi); }

}  // namespace

UINT WebViewWindow::dpi() const {
  const UINT value = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return value ? value : kBaseDpi;
}

SIZE WebViewWindow::outer_for_client(SIZE client, UINT window_dpi) const {
  RECT rect{0, 0, client.cx, client.cy};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, window_dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void WebViewWindow::place_initially(const WindowSettings& settings) {
  if (settings.centered) {
    // On the primary monitor, the one at the virtual screen's origin: the window goes there
    // first, so that its DPI is that monitor's.
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor{sizeof monitor};
    GetMonitorInfoW(primary, &monitor);
    SetWindowPos(hwnd_, nullptr, monitor.rcWork.left, monitor.rcWork.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const UINT window_dpi = dpi();
    const SIZE outer = outer_for_client({scaled(settings.inner_size.width, window_dpi),
                                         scaled(settings.inner_size.height, window_dpi)},
                                        window_dpi);
    const RECT& work = monitor.rcWork;
    const LONG x = work.left + std::max<LONG>(0, (work.right - work.left - outer.cx) / 2);
    const LONG y = work.top + std::max<LONG>(0, (work.bottom - work.top - outer.cy) / 2);
    SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  const UINT window_dpi = dpi();
  const SIZE outer = outer_for_client({scaled(settings.inner_size.width, window_dpi),
                                       scaled(settings.inner_size.height, window_dpi)},
                                      window_dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

PhysicalPosition WebViewWindow::outer_position() const {
  RECT rect{};
  if (hwnd_) GetWindowRect(hwnd_, &rect);
  return {rect.left, rect.top};
}

void WebViewWindow::set_outer_position(PhysicalPosition position) {
  SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

PhysicalSize WebViewWindow::inner_size() const {
  RECT rect{};
  if (hwnd_) GetClientRect(hwnd_, &rect);
  return {static_cast<std::uint32_t>(std::max<LONG>(0, rect.right)),
          static_cast<std::uint32_t>(std::max<LONG>(0, rect.bottom))};
}

void WebViewWindow::set_inner_size(PhysicalSize size) {
  const SIZE outer =
      outer_for_client({static_cast<LONG>(size.width), static_cast<LONG>(size.height)}, dpi());
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebViewWindow::on_moved() {
  // A minimised window sits far off the screen: that is no place to remember.
  if (!attached_ || IsIconic(hwnd_)) return;
  const PhysicalPosition now = outer_position();
  if (reported_position_ == now) return;
  reported_position_ = now;
  EventLoop::CallbackScope scope(backend_.loop());
  host_.report_moved(now);
}

void WebViewWindow::on_resized() {
  if (!attached_ || IsIconic(hwnd_)) return;
  const PhysicalSize now = inner_size();
  if (reported_size_ == now) return;
  reported_size_ = now;
  EventLoop::CallbackScope scope(backend_.loop());
  host_.report_resized(now);
}

void WebViewWindow::on_dpi_changed(const RECT& suggested) {
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebViewWindow::fill_min_max(MINMAXINFO& info) const {
  if (!min_inner_size_ || fullscreen_) return;
  const UINT window_dpi = dpi();
  const SIZE outer = outer_for_client(
      {scaled(min_inner_size_->width, window_dpi), scaled(min_inner_size_->height, window_dpi)},
      window_dpi);
  info.ptMinTrackSize.x = std::max(info.ptMinTrackSize.x, outer.cx);
  info.ptMinTrackSize.y = std::max(info.ptMinTrackSize.y, outer.cy);
}

}  // namespace qv::toolkit::webview2

// One window of the WebView2 backend: a Win32 top-level window with its WebView2 controller,
// wired to the core through its WindowHost. The window exists at once (hidden); its webview
// comes later, when the runtime has made the controller (completion handlers on the loop):
// until then the requests for it (loads, zoom, visibility, bounds) are kept in order and
// replayed. The files, one concern each:
//   native_window.cpp   the window's life and state: its routine, show, hide, focus
//   placement.cpp       sizes in physical pixels for the window's DPI, centring, geometry
//   webview.cpp         the controller: its making, its settings, the queued requests, zoom,
//                       the web process, loads
//   navigation.cpp      what the window may load, new-window requests
//   keys.cpp            the window's keys
//   permissions.cpp     what pages may ask of the desktop
//   command_channel.cpp the page-to-host commands
// Event-loop thread only.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/backend.h"
#include "toolkit/webview2/com_ptr.h"
#include "toolkit/webview2/webview2_sdk.h"

namespace qv::toolkit::webview2 {

class WebView2Backend;
struct CommandChannel;

class WebViewWindow final : public NativeWindow {
 public:
  /// Makes the window, hidden, sized and placed for `settings`; its webview follows once the
  /// backend's environment exists (start_webview).
  static os::Result<std::unique_ptr<WebViewWindow>> make(WebView2Backend& backend, WindowHost& host,
                                                         const WindowSettings& settings,
                                                         const WindowLook& look);
  ~WebViewWindow() override;
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  void detach() override;
  void load(const std::string& uri) override;  // navigation.cpp
  void reload_after_crash() override;          // navigation.cpp
  void realize() override {}                   // the window exists from the start
  void show_first() override;
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void present(std::string_view activation_token) override;
  std::optional<std::string> current_url() const override;  // webview.cpp
  bool run_script(std::string_view script) override;        // navigation.cpp

  PhysicalPosition outer_position() const override;  // placement.cpp
  void set_outer_position(PhysicalPosition position) override;
  PhysicalSize inner_size() const override;
  void set_inner_size(PhysicalSize size) override;
  bool is_maximized() const override;
  void set_maximized(bool maximized) override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_decorated() const override;
  void set_decorated(bool decorated) override;
  bool is_fullscreen() const override;
  void set_fullscreen(bool fullscreen) override;
  double zoom() const override;  // webview.cpp
  void set_zoom(double zoom) override;

  /// The environment exists: asks it for this window's controller.    (webview.cpp)
  void start_webview(ICoreWebView2Environment* environment);
  /// Closes the controller and lets go of the view and the environment; the window stays.
  void close_webview();  // webview.cpp
  HWND hwnd() const { return hwnd_; }

 private:
  WebViewWindow(WebView2Backend& backend, WindowHost& host, const WindowSettings& settings,
                const WindowLook& look);

  // native_window.cpp
  static LRESULT CALLBACK routine(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  /// StateChanged when minimised, maximised, full screen or visible changed since last told.
  void report_state();
  /// The window's style for its decorations and resizability (full screen aside).
  DWORD framed_style() const;

  // placement.cpp
  /// The window's DPI (96 before it exists).
  UINT dpi() const;
  /// The outer size for a client area of `client` physical pixels with the window's style.
  SIZE outer_for_client(SIZE client, UINT dpi) const;
  /// Sizes the new window for its logical inner size at its DPI, centred if asked.
  void place_initially(const WindowSettings& settings);
  void on_moved();
  void on_resized();
  void on_dpi_changed(const RECT& suggested);
  void fill_min_max(MINMAXINFO& info) const;

  // webview.cpp
  /// Runs `request` now if the view is ready, or once it is, in order.
  void when_ready(std::function<void()> request);
  /// Asks the environment for a controller (once more after a failed attempt).
  void make_controller();
  void controller_made(HRESULT result, ICoreWebView2Controller* controller);
  /// Adds the bridge and the services' scripts; the view is ready once each has completed.
  void add_scripts();
  void script_added(HRESULT result);
  void view_ready();
  /// The view could not be made (`result` says why): tries again, or ends the start.
  void view_failed(HRESULT result);
  /// Closes the view and its controller; the bridge forgets the view.
  void drop_view();
  void configure_view();
  void register_events();
  void update_bounds();
  void update_visibility();

  // navigation.cpp
  /// An address as loads are compared: as our parser writes it, or as given if it does not
  /// parse.
  static std::string comparable_address(const std::string& uri);
  bool is_own_page(std::wstring_view uri) const;
  /// Whether the navigation to `uri` is one the application started (see own_loads_); if
  /// so, takes it off the list with those it replaced.
  bool take_own_load(const std::string& uri, bool user_initiated, bool redirected);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);

  // keys.cpp
  HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void go_back_if_allowed();

  // permissions.cpp
  HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);

  // command_channel.cpp
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  WebView2Backend& backend_;
  WindowHost& host_;
  /// This window among all the backend ever made (see start_webview).
  std::uint64_t serial_ = 0;
  HWND hwnd_ = nullptr;
  /// The host hears from the window: from the end of make() (the core has not taken the window
  /// in before) until detach().
  bool attached_ = false;

  bool resizable_ = true;
  std::optional<LogicalSize> min_inner_size_;
  bool decorated_ = true;
  bool fullscreen_ = false;
  /// Where the window was before full screen.
  WINDOWPLACEMENT before_fullscreen_{};
  /// What show_first() and show() show a hidden window as (a restored state asks for it
  /// before the window is first shown; showing it maximised is the only way to make it so).
  bool show_maximized_ = false;
  /// The state last told (report_state).
  bool told_minimized_ = false;
  bool told_maximized_ = false;
  bool told_visible_ = false;
  bool told_fullscreen_ = false;
  std::optional<PhysicalPosition> reported_position_;
  std::optional<PhysicalSize> reported_size_;

  // The webview.
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  bool making_controller_ = false;
  /// Controllers asked for so far; the number names the attempt its handlers belong to.
  int controller_attempts_ = 0;
  /// The view's scripts whose completion has not come yet.
  std::size_t scripts_waiting_ = 0;
  /// The view exists and its scripts are in place: requests run at once.
  bool ready_ = false;
  /// The view is on its way or failed: requests wait here.
  std::deque<std::function<void()>> pending_;
  bool webview_failed_ = false;
  std::optional<Rgb> background_;
  double zoom_ = 1.0;
  /// The last address the application loaded, for current_url() before the view has one.
  std::string requested_url_;
  /// The addresses of the loads the application started (load, reload_after_crash), oldest
  /// first, as on_navigation_starting compares them.
  std::deque<std::string> own_loads_;
  std::shared_ptr<CommandChannel> channel_;
};

}  // namespace qv::toolkit::webview2

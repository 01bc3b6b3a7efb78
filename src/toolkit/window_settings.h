// What a window is made with. Plain data, filled with designated initializers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "url/url.h"

namespace qv::toolkit {

/// Logical pixels (scaled by the display's scale factor).
struct LogicalSize {
  int width = 0;
  int height = 0;
};

/// An opaque colour, 0xRRGGBB.
struct Rgb {
  std::uint32_t value = 0xffffff;
};

/// What the webview is about to load.
struct Navigation {
  const url::Url& url;
  /// False when the navigation is known to be for a frame inside the page. The GTK backend
  /// cannot tell (WebKitGTK's navigation decisions name no frame) and says true for every
  /// navigation, frames included, so a filter there must let the schemes of a page's own
  /// frames (about:, data:, blob:) through.
  bool top_frame = true;
  /// True for the application's own loads (WindowSettings::url, Application::navigate); false
  /// for what a page starts (links, forms, scripts, redirects, back and forward). Whatever a
  /// filter says, the toolkit lets only the application's loads reach the asset origin.
  bool by_application = false;
};

/// Decides whether a window may load a navigation's address itself. Runs on the event-loop
/// thread, inside the webview's policy callback: keep it quick and never block.
using NavigationFilter = std::function<bool(const Navigation& navigation)>;

/// Told of a page's request for a new window (window.open, a target="_blank" navigation that
/// no script handled). The toolkit refuses the new window whatever this does, and tells only
/// of the first request after each click or key press in the page that the engine counts as
/// the user's (toolkit/user_activation.h); the others are dropped and logged at debug level.
using NewWindowHandler = std::function<void(const url::Url& url)>;

/// Told, once, that the window's web process died twice within 10 s; the toolkit has given up
/// reloading the page, which would only die again. Event-loop thread.
using WebProcessFailedHandler = std::function<void()>;

struct WindowSettings {
  std::string label;
  /// The initial address: absolute, as text.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  /// Centred on the primary display; otherwise the window manager places it.
  bool centered = false;
  /// The webview's colour before the page paints, for light and dark desktops; without it the
  /// webview starts white.
  std::optional<Rgb> background;
  std::optional<Rgb> background_dark;
  /// Until its page has painted, the window shows the application's first-frame design
  /// (AppConfig::first_frame) drawn by the shell, over the webview; a load after the first (a
  /// Notice) hands the window to the page at once. The GTK backend starts the first load once
  /// that drawing is on the display. Without a design, only the background.
  bool native_first_frame = false;
  /// Without a filter every navigation is allowed.
  NavigationFilter navigation_filter;
  NewWindowHandler new_window_handler;
  WebProcessFailedHandler web_process_failed;
  /// Once this window's first page has loaded, prepare a webview (and its web process) in the
  /// background for the next window, which then shows its page sooner. For a window that is
  /// shown while another one is on its way.
  bool prepare_next_view = false;
};

}  // namespace qv::toolkit

// Window geometry and state in physical pixels, and the GTK signals that become window events.
#include "toolkit/gtk/window.h"

namespace qv::toolkit::gtk {
namespace {

Error not_yet() { return Error{"not supported by this backend yet"}; }

}  // namespace

void GtkApp::add_window_listener(WindowListener listener) {
  window_listeners_.push_back(std::move(listener));
}

void GtkApp::emit_window_event(const WindowEvent& event) {
  const AppHandle app = shared_from_this();
  for (const auto& listener : window_listeners_) listener(app, event);
}

void GtkApp::connect_window_events(Window*) {}

Result<PhysicalPosition> GtkApp::outer_position(std::string_view) const { return not_yet(); }
Status GtkApp::set_outer_position(std::string_view, PhysicalPosition) { return not_yet(); }
Result<PhysicalSize> GtkApp::inner_size(std::string_view) const { return not_yet(); }
Status GtkApp::set_inner_size(std::string_view, PhysicalSize) { return not_yet(); }
Result<bool> GtkApp::is_maximized(std::string_view) const { return not_yet(); }
Status GtkApp::set_maximized(std::string_view, bool) { return not_yet(); }
Result<bool> GtkApp::is_minimized(std::string_view) const { return not_yet(); }
Result<bool> GtkApp::is_visible(std::string_view) const { return not_yet(); }
Result<bool> GtkApp::is_decorated(std::string_view) const { return not_yet(); }
Status GtkApp::set_decorated(std::string_view, bool) { return not_yet(); }
Result<bool> GtkApp::is_fullscreen(std::string_view) const { return not_yet(); }
Status GtkApp::set_fullscreen(std::string_view, bool) { return not_yet(); }
std::vector<PhysicalRect> GtkApp::monitors() const { return {}; }
bool GtkApp::can_position_windows() const { return true; }

}  // namespace qv::toolkit::gtk

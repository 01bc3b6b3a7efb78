// The keys a desktop user expects of a window without browser chrome, and the page zoom.
//
// The keys are taken at the toplevel, before the webview: a page can neither see nor cancel
// them, as in a browser, so a page that swallows every key cannot keep the user from closing
// or quitting.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <optional>
#include <string>

#include "toolkit/gtk/window.h"
#include "toolkit/zoom.h"

namespace qv::toolkit::gtk {
namespace {

enum class Shortcut { Quit, Close, ZoomIn, ZoomOut, ZoomReset, Reload, Back, FullScreen };

std::optional<Shortcut> shortcut_for(guint keyval, GdkModifierType state) {
  // Caps Lock, Num Lock and the like do not count; Shift counts except where a layout needs
  // it to reach the key at all ("+" is Shift+"=" on many).
  const guint mods = state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(keyval);
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool ctrl_any_shift = (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  switch (key) {
    case GDK_KEY_q: if (ctrl) return Shortcut::Quit; break;
    case GDK_KEY_w: if (ctrl) return Shortcut::Close; break;
    case GDK_KEY_r: if (ctrl) return Shortcut::Reload; break;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: if (ctrl_any_shift) return Shortcut::ZoomIn; break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: if (ctrl) return Shortcut::ZoomOut; break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: if (ctrl) return Shortcut::ZoomReset; break;
    case GDK_KEY_F5: if (mods == 0) return Shortcut::Reload; break;
    case GDK_KEY_F11: if (mods == 0) return Shortcut::FullScreen; break;
    case GDK_KEY_Left: if (mods == GDK_MOD1_MASK) return Shortcut::Back; break;
    case GDK_KEY_Back: if (mods == 0) return Shortcut::Back; break;
    default: break;
  }
  return std::nullopt;
}

/// A keyval of the ASCII range, letters, digits and punctuation (GDK's keyvals there are the
/// characters themselves).
bool is_latin(guint keyval) { return keyval > 0x20 && keyval < 0x7f; }

/// On a layout that writes no Latin letters (Russian, Greek, Hebrew, ...), the keyval the same
/// key gives in the first Latin group of the keymap, as browsers do, so that Ctrl+W is where
/// the user knows it. A Latin keyval decides by itself: on AZERTY, Ctrl+A is not Ctrl+Q.
std::optional<guint> latin_keyval(const GdkEventKey* event) {
  if (is_latin(event->keyval) || event->window == nullptr) return std::nullopt;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals,
                                          &count))
    return std::nullopt;
  gint groups = 0;
  for (gint i = 0; i < count; ++i) groups = std::max(groups, keys[i].group + 1);
  g_free(keys);
  g_free(keyvals);
  // The level the modifiers pick in that group, as the event's own keyval was picked, so that
  // Shift keeps its meaning.
  const auto state = static_cast<GdkModifierType>(event->state);
  for (gint group = 0; group < groups; ++group) {
    if (group == event->group) continue;
    guint keyval = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, state, group,
                                            &keyval, nullptr, nullptr, nullptr) &&
        is_latin(keyval))
      return keyval;
  }
  return std::nullopt;
}

}  // namespace

gboolean GtkApp::Window::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto state = static_cast<GdkModifierType>(event->state);
  auto shortcut = shortcut_for(event->keyval, state);
  if (!shortcut)
    if (const auto latin = latin_keyval(event)) shortcut = shortcut_for(*latin, state);
  if (!shortcut) return FALSE;  // the page's
  GtkApp* app = w->app;
  WebKitWebView* view = w->view;
  switch (*shortcut) {
    case Shortcut::Quit:
      app->quit_by_user();
      break;
    case Shortcut::Close:
      // The window manager's close: the close request is heard, then the window goes.
      gtk_window_close(GTK_WINDOW(w->window));
      break;
    case Shortcut::ZoomIn:
      webkit_web_view_set_zoom_level(view, zoom_in(webkit_web_view_get_zoom_level(view)));
      break;
    case Shortcut::ZoomOut:
      webkit_web_view_set_zoom_level(view, zoom_out(webkit_web_view_get_zoom_level(view)));
      break;
    case Shortcut::ZoomReset:
      webkit_web_view_set_zoom_level(view, kDefaultZoom);
      break;
    case Shortcut::Reload:
      webkit_web_view_reload(view);
      break;
    case Shortcut::Back:
      if (app->may_go_back(view)) webkit_web_view_go_back(view);
      break;
    case Shortcut::FullScreen:
      if (w->state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_window_unfullscreen(GTK_WINDOW(w->window));
      else
        gtk_window_fullscreen(GTK_WINDOW(w->window));
      break;
  }
  return TRUE;
}

bool GtkApp::may_go_back(WebKitWebView* view) const {
  if (!webkit_web_view_can_go_back(view)) return false;
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  return back && may_travel(view, webkit_back_forward_list_item_get_uri(back));
}

void GtkApp::quit_by_user() {
  // The same road as the last window's close: the application may still keep running.
  if (quitting_ || !running_) return;
  RunEvent event{RunEventKind::ExitRequested};
  if (handler_) handler_(shared_from_this(), event);
  if (!event.prevent_exit) request_quit();
}

void GtkApp::Window::on_zoom(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const std::string label = w->label;
  w->app->emit_window_event(WindowEvent{.label = label,
                                        .kind = WindowEventKind::ZoomChanged,
                                        .zoom = webkit_web_view_get_zoom_level(w->view)});
}

Result<double> GtkApp::zoom(std::string_view label) const {
  auto w = find(label);
  if (!w) return std::move(w).error();
  return webkit_web_view_get_zoom_level((*w)->view);
}

Status GtkApp::set_zoom(std::string_view label, double level) {
  auto w = find(label);
  if (!w) return std::move(w).error();
  if (!zoom_in_range(level)) return Error{"no page zoom of " + std::to_string(level)};
  webkit_web_view_set_zoom_level((*w)->view, level);
  return ok_status();
}

}  // namespace qv::toolkit::gtk

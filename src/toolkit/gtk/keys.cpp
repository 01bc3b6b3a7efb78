// The keys a desktop user expects of a window without browser chrome.
//
// The keys are taken at the toplevel, before the webview: a page can neither see nor cancel
// them, as in a browser, so a page that swallows every key cannot keep the user from closing
// or quitting.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <optional>
#include <string>

#include "toolkit/gtk/native_window.h"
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
    case GDK_KEY_q:
      if (ctrl) return Shortcut::Quit;
      break;
    case GDK_KEY_w:
      if (ctrl) return Shortcut::Close;
      break;
    case GDK_KEY_r:
      if (ctrl) return Shortcut::Reload;
      break;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      if (ctrl_any_shift) return Shortcut::ZoomIn;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      if (ctrl) return Shortcut::ZoomOut;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      if (ctrl) return Shortcut::ZoomReset;
      break;
    case GDK_KEY_F5:
      if (mods == 0) return Shortcut::Reload;
      break;
    case GDK_KEY_F11:
      if (mods == 0) return Shortcut::FullScreen;
      break;
    case GDK_KEY_Left:
      if (mods == GDK_MOD1_MASK) return Shortcut::Back;
      break;
    case GDK_KEY_Back:
      if (mods == 0) return Shortcut::Back;
      break;
    default:
      break;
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
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count))
    return std::nullopt;
  const GUniquePtr<GdkKeymapKey> keys_owner(keys);
  const GUniquePtr<guint> keyvals_owner(keyvals);
  gint groups = 0;
  for (gint i = 0; i < count; ++i) groups = std::max(groups, keys[i].group + 1);
  // The level the modifiers pick in that group, as the event's own keyval was picked, so that
  // Shift keeps its meaning.
  const auto state = static_cast<GdkModifierType>(event->state);
  for (gint group = 0; group < groups; ++group) {
    if (group == event->group) continue;
    guint keyval = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, state, group, &keyval,
                                            nullptr, nullptr, nullptr) &&
        is_latin(keyval))
      return keyval;
  }
  return std::nullopt;
}

}  // namespace

gboolean GtkNativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const auto state = static_cast<GdkModifierType>(event->state);
  auto shortcut = shortcut_for(event->keyval, state);
  if (!shortcut)
    if (const auto latin = latin_keyval(event)) shortcut = shortcut_for(*latin, state);
  if (!shortcut) return FALSE;  // the page's
  WebKitWebView* view = w->view_;
  GtkWindow* window = GTK_WINDOW(w->window_.get());
  switch (*shortcut) {
    case Shortcut::Quit:
      w->host_.quit_by_user();
      break;
    case Shortcut::Close:
      // The window manager's close: the close request is heard, then the window goes.
      gtk_window_close(window);
      break;
    case Shortcut::ZoomIn:
      w->set_zoom(zoom_in(w->zoom()));
      break;
    case Shortcut::ZoomOut:
      w->set_zoom(zoom_out(w->zoom()));
      break;
    case Shortcut::ZoomReset:
      w->set_zoom(kDefaultZoom);
      break;
    case Shortcut::Reload:
      webkit_web_view_reload(view);
      break;
    case Shortcut::Back:
      if (w->may_go_back()) webkit_web_view_go_back(view);
      break;
    case Shortcut::FullScreen:
      w->set_fullscreen(!w->is_fullscreen());
      break;
  }
  return TRUE;
}

bool GtkNativeWindow::may_go_back() const {
  if (!webkit_web_view_can_go_back(view_)) return false;
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
  return back && may_travel(webkit_back_forward_list_item_get_uri(back));
}

}  // namespace qv::toolkit::gtk

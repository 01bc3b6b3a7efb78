// What only X11 has. Kept apart: Xlib's headers define macros (Status, None, Bool) that
// clash with the toolkit's own names.
#pragma once

#include <gtk/gtk.h>

namespace qv::toolkit::gtk {

/// On X11, the X server's current time, standing for "the user asked just now"; elsewhere
/// GDK_CURRENT_TIME.
guint32 user_time_now(GtkWindow* window);

/// Whether the default display is an X11 one: only there may a client place its own windows.
/// False before the display is open, and on Wayland (or any other back end).
bool on_x11();

}  // namespace qv::toolkit::gtk

// The page-to-host command channel. The bridge and every service script run in a script world
// of their own, injected into the top frame only; only that world has the message handler
// (the window's handler is native_window.h's, in command_channel.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {

/// A content manager for one view: the bridge, then `scripts` in order, and the message
/// handler in the bridge's world.
GRef<WebKitUserContentManager> make_content_manager(const std::vector<std::string>& scripts);

}  // namespace qv::toolkit::gtk

// Downloads: the user chooses where each one goes, with the desktop's file chooser. Without
// this, WebKit would write into the download folder without asking.
#pragma once

#include <webkit2/webkit2.h>

namespace qv::toolkit::gtk {

/// Asks the user where every download of `context` goes.
void handle_downloads(WebKitWebContext* context);

}  // namespace qv::toolkit::gtk

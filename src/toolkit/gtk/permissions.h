// What pages may ask of the desktop: desktop notifications for the origins the application
// allows, nothing else (the window's handlers are native_window.h's, in permissions.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include "toolkit/app_core.h"

namespace qv::toolkit::gtk {

/// Tells each new web process of `context` which origins may notify before its pages ask, so
/// that a page that only reads Notification.permission sees "granted". `core` outlives it.
void initialize_notification_permissions(WebKitWebContext* context, AppCore& core);

}  // namespace qv::toolkit::gtk

// What pages may ask of the desktop: desktop notifications for the origins the application
// allows, nothing else. Every answer is given at once, without asking the user: there is no
// browser chrome to ask in, and the one page that needs anything (the local server's
// interface) is known.
#include "toolkit/gtk/permissions.h"

#include "toolkit/gtk/native_window.h"

namespace qv::toolkit::gtk {

void initialize_notification_permissions(WebKitWebContext* context, AppCore& core) {
  g_signal_connect(
      context, "initialize-notification-permissions",
      G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
        // Pages of processes already running (WebKit keeps some ready ahead of time) ask with
        // a request, which permission-request answers; WebKit itself denies one not made
        // from a user's action, without asking.
        auto* core = static_cast<AppCore*>(data);
        GList* allowed = nullptr;
        for (const auto& origin : core->notification_origins())
          allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
      }),
      &core);
}

gboolean GtkNativeWindow::on_permission_request(WebKitWebView* view,
                                                WebKitPermissionRequest* request, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
      w->host_.may_notify(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);  // camera, microphone, location, clipboard reads, ...
  return TRUE;
}

gboolean GtkNativeWindow::on_show_notification(WebKitWebView* view,
                                               WebKitNotification* notification, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  // TRUE in every case: WebKit's own handler would show it by a road of its own.
  if (w->host_.may_notify(webkit_web_view_get_uri(view)))
    w->notifier_.show(notification, w->host_.label());
  return TRUE;
}

}  // namespace qv::toolkit::gtk

// What pages may ask of the desktop: desktop notifications for the origins the application
// allows, nothing else. Every answer is given at once, without asking the user: there is no
// browser chrome to ask in, and the one page that needs anything (the local server's
// interface) is known.
//
// An origin whose server has ended gets nothing, and its permission queries read "denied". A
// web process keeps its own table of the notification decisions it was told (the initial
// permissions, each request answered) for its whole life, and WebKitGTK changes that table only
// for processes not yet started. A refusal put there for an ended origin (by asking again on
// its page's behalf, or by naming it refused to new processes) would outlive the origin's end:
// the next server of the application's at the same address, the usual case of a fixed port,
// would find its pages reading "denied" in that process. So a page that a window still shows
// when its server ends keeps reading Notification.permission as its process remembers it,
// until the page is replaced; what it asks for is refused all the same.
#include "toolkit/gtk/permissions.h"

#include <algorithm>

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
        const auto& ended = core->ended_origins().origins();
        GList* allowed = nullptr;
        for (const auto& origin : core->notification_origins())
          if (std::find(ended.begin(), ended.end(), origin) == ended.end())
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

gboolean GtkNativeWindow::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                              gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  const GUniquePtr<char> origin_uri(origin ? webkit_security_origin_to_string(origin) : nullptr);
  switch (
      w->host_.permission_answer(webkit_permission_state_query_get_name(query), origin_uri.get())) {
    case PermissionAnswer::Granted:
      webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
      return TRUE;
    case PermissionAnswer::Denied:
      webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
      return TRUE;
    case PermissionAnswer::EnginesOwn:
      break;
  }
  return FALSE;
}

}  // namespace qv::toolkit::gtk

// What pages may ask of the desktop: desktop notifications for the origins the application
// allows, nothing else. Every answer is given at once, without asking the user: there is no
// browser chrome to ask in, and the one page that needs anything (the local server's
// interface) is known.
//
// Notifications go out through GIO (GNotification), which picks the desktop's service (the
// freedesktop one, GNOME's, or a portal). Its GApplication is made on the first notification,
// so a run that shows none never pays for the bus round trips.
#include <string>

#include "toolkit/command_origin.h"
#include "toolkit/gtk/window.h"

namespace qv::toolkit::gtk {
namespace {

// The action a notification's click activates, with the notification's id.
constexpr char kActivated[] = "notification-activated";

}  // namespace

bool GtkApp::may_notify(WebKitWebView* view) const {
  // The page now in the view. WebKit names no origin on a request or a notification; a page
  // that is being left might still ask, but its answer is checked again here when it shows.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  auto page = url::Url::parse(uri);
  if (!page) return false;
  const std::string origin = command_origin(*page);
  for (const auto& allowed : notification_origins_)
    if (allowed == origin) return true;
  return false;
}

Status GtkApp::allow_notifications(std::vector<std::string> origins) {
  if (Status status = check_thread(); !status) return status;
  notification_origins_ = std::move(origins);
  return ok_status();
}

void GtkApp::on_notification_permissions(WebKitWebContext* context, gpointer self) {
  // A new web process learns the allowed origins before its pages ask, so that a page that
  // only reads Notification.permission sees "granted". Pages of processes already running
  // (WebKit keeps some ready ahead of time) ask with a request, which permission-request
  // answers; WebKit itself denies one not made from a user's action, without asking.
  auto* app = static_cast<GtkApp*>(self);
  GList* allowed = nullptr;
  for (const auto& origin : app->notification_origins_)
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean GtkApp::Window::on_permission_request(WebKitWebView* view,
                                               WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && w->app->may_notify(view))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);  // camera, microphone, location, clipboard reads, ...
  return TRUE;
}

gboolean GtkApp::Window::on_show_notification(WebKitWebView* view,
                                              WebKitNotification* notification, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkApp* app = w->app;
  // TRUE in every case: WebKit's own handler would show it by a road of its own.
  if (!app->may_notify(view)) return TRUE;
  GApplication* notifier = app->notifier();
  if (notifier == nullptr) return TRUE;

  const std::string id = "n" + std::to_string(++app->notifications_sent_);
  GRef<GNotification> desktop(g_notification_new(webkit_notification_get_title(notification)));
  const char* body = webkit_notification_get_body(notification);
  if (body && *body) g_notification_set_body(desktop.get(), body);
  g_notification_set_default_action_and_target(desktop.get(),
                                               (std::string("app.") + kActivated).c_str(), "s",
                                               id.c_str());
  g_application_send_notification(notifier, id.c_str(), desktop.get());
  app->notifications_.emplace(
      id, ShownNotification{GRef<WebKitNotification>::retain(notification), w->label});
  // The page closed it, or the page went: take it off the desktop too.
  g_signal_connect(notification, "closed", G_CALLBACK(&GtkApp::on_notification_closed), app);
  return TRUE;
}

void GtkApp::on_notification_closed(WebKitNotification* notification, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  for (auto it = app->notifications_.begin(); it != app->notifications_.end(); ++it) {
    if (it->second.notification.get() != notification) continue;
    if (app->notifier_) g_application_withdraw_notification(app->notifier_.get(), it->first.c_str());
    g_signal_handlers_disconnect_by_data(notification, app);
    app->notifications_.erase(it);
    return;
  }
}

GApplication* GtkApp::notifier() {
  if (notifier_) return notifier_.get();
  if (!g_application_id_is_valid(config_.identifier.c_str())) return nullptr;
  const auto registered = [this](GApplicationFlags flags) -> GRef<GApplication> {
    GRef<GApplication> made(g_application_new(config_.identifier.c_str(), flags));
    GRef<GSimpleAction> activated(g_simple_action_new(kActivated, G_VARIANT_TYPE_STRING));
    g_signal_connect(activated.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                       static_cast<GtkApp*>(self)->notification_activated(
                           g_variant_get_string(parameter, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(made.get()), G_ACTION(activated.get()));
    GError* raw = nullptr;
    if (!g_application_register(made.get(), nullptr, &raw)) {
      GErrorPtr error(raw);
      return {};
    }
    return made;
  };
  // Under the application's name on the session bus: GNOME Shell delivers a click by
  // activating the action through that name itself. The name is all that is taken: the
  // single copy is the application's own affair, settled before any notification. Should
  // another process hold the name (registration then fails, or makes this one a mere proxy
  // of that one, which can send nothing), it goes without: its clicks then come only
  // through the freedesktop notification service.
  GRef<GApplication> made = registered(G_APPLICATION_DEFAULT_FLAGS);
  if (!made || g_application_get_is_remote(made.get())) made = registered(G_APPLICATION_NON_UNIQUE);
  if (!made) return nullptr;  // no notifications then; the pages go on
  notifier_ = std::move(made);
  return notifier_.get();
}

void GtkApp::notification_activated(std::string_view id) {
  auto it = notifications_.find(id);
  if (it == notifications_.end()) return;
  // The page hears the click (its onclick), and its window comes forward.
  const std::string label = it->second.label;
  webkit_notification_clicked(it->second.notification.get());
  if (has_window(label)) (void)focus(label);
}

}  // namespace qv::toolkit::gtk

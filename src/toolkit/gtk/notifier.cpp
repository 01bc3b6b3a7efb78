#include "toolkit/gtk/notifier.h"

namespace qv::toolkit::gtk {
namespace {

// The action a notification's click activates, with the notification's id.
constexpr char kActivated[] = "notification-activated";

// A GApplication that keeps the activation token a click carries. The desktop delivers a click
// as an activation of the action with platform data (GNOME Shell through org.gtk.Actions,
// newer GLib from the freedesktop service's ActivationToken); GApplication hands that data
// only to before_emit, which runs just before the action and after_emit just after it.
struct TokenApp {
  GApplication parent;
  char* token;  // the current activation's, or null
};
struct TokenAppClass {
  GApplicationClass parent_class;
};

G_DEFINE_TYPE(TokenApp, token_app, G_TYPE_APPLICATION)

void token_app_before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(token_app_parent_class)->before_emit(app, platform_data);
  auto* self = reinterpret_cast<TokenApp*>(app);
  g_clear_pointer(&self->token, g_free);
  const char* token = nullptr;
  // Wayland's XDG activation token; the X11 startup id where that is all there is.
  if (g_variant_lookup(platform_data, "activation-token", "&s", &token) ||
      g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token))
    self->token = g_strdup(token);
}

void token_app_after_emit(GApplication* app, GVariant* platform_data) {
  g_clear_pointer(&reinterpret_cast<TokenApp*>(app)->token, g_free);
  G_APPLICATION_CLASS(token_app_parent_class)->after_emit(app, platform_data);
}

void token_app_finalize(GObject* object) {
  g_clear_pointer(&reinterpret_cast<TokenApp*>(object)->token, g_free);
  G_OBJECT_CLASS(token_app_parent_class)->finalize(object);
}

void token_app_class_init(TokenAppClass* klass) {
  G_APPLICATION_CLASS(klass)->before_emit = token_app_before_emit;
  G_APPLICATION_CLASS(klass)->after_emit = token_app_after_emit;
  G_OBJECT_CLASS(klass)->finalize = token_app_finalize;
}

void token_app_init(TokenApp* self) { self->token = nullptr; }

}  // namespace

void Notifier::show(WebKitNotification* notification, const std::string& label) {
  GApplication* sender = application();
  if (sender == nullptr) return;
  const std::string id = "n" + std::to_string(++sent_);
  GRef<GNotification> desktop(g_notification_new(webkit_notification_get_title(notification)));
  const char* body = webkit_notification_get_body(notification);
  if (body && *body) g_notification_set_body(desktop.get(), body);
  g_notification_set_default_action_and_target(
      desktop.get(), (std::string("app.") + kActivated).c_str(), "s", id.c_str());
  g_application_send_notification(sender, id.c_str(), desktop.get());
  shown_.emplace(id, Shown{GRef<WebKitNotification>::retain(notification), label});
  // The page closed it, or the page went: take it off the desktop too.
  g_signal_connect(notification, "closed", G_CALLBACK(&Notifier::on_closed), this);
}

void Notifier::on_closed(WebKitNotification* notification, gpointer self) {
  auto* notifier = static_cast<Notifier*>(self);
  for (auto it = notifier->shown_.begin(); it != notifier->shown_.end(); ++it) {
    if (it->second.notification.get() != notification) continue;
    if (notifier->application_)
      g_application_withdraw_notification(notifier->application_.get(), it->first.c_str());
    g_signal_handlers_disconnect_by_data(notification, notifier);
    notifier->shown_.erase(it);
    return;
  }
}

GRef<GApplication> Notifier::registered(GApplicationFlags flags) {
  const std::string& identifier = app_.config().identifier;
  GRef<GApplication> made(G_APPLICATION(g_object_new(token_app_get_type(), "application-id",
                                                     identifier.c_str(), "flags", flags, nullptr)));
  GRef<GSimpleAction> activated(g_simple_action_new(kActivated, G_VARIANT_TYPE_STRING));
  g_signal_connect(
      activated.get(), "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
        static_cast<Notifier*>(self)->activated(g_variant_get_string(parameter, nullptr));
      }),
      this);
  g_action_map_add_action(G_ACTION_MAP(made.get()), G_ACTION(activated.get()));
  GError* raw = nullptr;
  if (!g_application_register(made.get(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return {};
  }
  return made;
}

GApplication* Notifier::application() {
  if (application_) return application_.get();
  const std::string& identifier = app_.config().identifier;
  if (!g_application_id_is_valid(identifier.c_str())) return nullptr;
  // Under the application's name on the session bus: GNOME Shell delivers a click by
  // activating the action through that name itself. The name is all that is taken: the
  // single copy is the application's own affair, settled before any notification. Should
  // another process hold the name (registration then fails, or makes this one a mere proxy
  // of that one, which can send nothing), it goes without: its clicks then come only
  // through the freedesktop notification service.
  GRef<GApplication> made = registered(G_APPLICATION_DEFAULT_FLAGS);
  if (!made || g_application_get_is_remote(made.get())) made = registered(G_APPLICATION_NON_UNIQUE);
  if (!made) return nullptr;  // no notifications then; the pages go on
  application_ = std::move(made);
  return application_.get();
}

void Notifier::activated(std::string_view id) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // The page hears the click (its onclick), and its window comes forward: with the click's
  // activation token where the desktop sent one (Wayland), else with the X server's time,
  // which present() takes in its place, so that strict focus-stealing rules let it through.
  const std::string label = it->second.label;
  const char* token =
      application_ ? reinterpret_cast<TokenApp*>(application_.get())->token : nullptr;
  const std::string activation_token = token ? token : "";
  webkit_notification_clicked(it->second.notification.get());
  if (app_.has_window(label)) (void)app_.present(label, activation_token);
}

}  // namespace qv::toolkit::gtk

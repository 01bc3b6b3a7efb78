// What pages may ask of the desktop, in the real engine: a page of the allowed origin gets its
// notifications onto the desktop (a stand-in notification service on the test's session bus
// records them) and writes the clipboard; everything else is refused at once.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/identity.h"
#include "gtk_fixture.h"
#include "test_server.h"

namespace qv::toolkit {
namespace {

// Asks for everything when its button is clicked (WebKit denies a notification permission
// asked for without a user's action by itself) and posts each answer to its server's /result.
constexpr char kAskingPage[] =
    R"(<!doctype html><title>asks</title><body><button id=ask>ask</button>
<script>
const send = (what, value) => fetch("/result", { method: "POST", body: what + " " + value });
document.getElementById("ask").addEventListener("click", async () => {
  navigator.geolocation.getCurrentPosition(
    () => send("location", "given"), (e) => send("location", "refused " + e.code));
  navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then(
    () => send("camera", "given"), (e) => send("camera", "refused " + e.name));
  send("notifications", await Notification.requestPermission());
  new Notification("From " + location.port, { body: "agents finished" });
});
</script>)";

constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

/// The desktop's notification service, as far as the tests need it: owns its name on the
/// session bus and records the summary and body of each notification.
class NotificationService {
 public:
  NotificationService() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationService::call, nullptr, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    name_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<NotificationService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    testing::iterate_until([&] { return owned_; });
  }
  ~NotificationService() {
    if (name_) g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (bus_) g_object_unref(bus_);
  }
  bool ready() const { return owned_; }
  /// "<summary>: <body>" of each notification, oldest first; the id of each is its place in
  /// the list, counted from 1.
  const std::vector<std::string>& shown() const { return shown_; }
  /// The application's own name for notification `id` (the target of its action): the shell
  /// numbers what it sends in this process "n1", "n2", …, and every one of them comes here.
  std::string sent_as(guint id) const { return "n" + std::to_string(first_in_process_ + id); }
  /// The user clicks notification `id`: its default action is invoked.
  void click(guint id) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "Notify") {
      const char *summary = nullptr, *body = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      self->shown_.push_back(std::string(summary) + ": " + body);
      ++notified_in_process_;
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint>(self->shown_.size())));
    } else if (name == "GetCapabilities") {
      const char* none[] = {nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "qv", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  std::vector<std::string> shown_;
  static inline int notified_in_process_ = 0;
  const int first_in_process_ = notified_in_process_;
};

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(desktop.ready()) << "no session bus: run under tests/with-xvfb.sh";
    for (auto* server : {&allowed, &other}) server->page("/", kAskingPage);
    ASSERT_TRUE(app->allow_notifications({allowed.origin()}).ok());
  }
  void TearDown() override {
    for (const char* label : {"p", "q"})
      if (app && app->has_window(label)) (void)app->destroy(label);
    if (app) (void)app->allow_notifications({});
  }

  /// Opens "p" at `server`'s page and returns its answers once all three came. The window stays
  /// open until the next call or the test's end: the page shows its notification after its last
  /// answer, and closing it at once could drop the notification on its way to the desktop.
  std::vector<std::string> answers_of(testing::TestServer& server) {
    if (app->has_window("p")) (void)app->destroy("p");
    EXPECT_TRUE(
        app
            ->create_window(WindowSettings{
                .label = "p", .url = server.url("/"), .title = "asks", .inner_size = {300, 200}})
            .ok());
    WebKitWebView* view = testing::view_of("asks");
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    // A camera and a microphone that the engine makes up, so that the request is made at all.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    EXPECT_TRUE(testing::iterate_until([&] { return !webkit_web_view_is_loading(view); }));
    click(view, "ask");
    EXPECT_TRUE(testing::iterate_until([&] { return server.posts("/result").size() == 3; }));
    auto answers = server.posts("/result");
    std::sort(answers.begin(), answers.end());
    return answers;
  }

  /// Clicks the element `id`; a script of the application's own counts as the user's action.
  static void click(WebKitWebView* view, const std::string& id) {
    const std::string script = "document.getElementById('" + id + "').click()";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  std::shared_ptr<AppCore> app;
  NotificationService desktop;
  testing::TestServer allowed, other;
};

TEST_F(Permissions, OnlyTheAllowedOriginsNotificationsReachTheDesktopAndNothingElseIsGiven) {
  // The other origin first: had its notification gone out, it would be there before the
  // allowed one's.
  const std::vector<std::string> refused_all = {"camera refused NotAllowedError",
                                                "location refused 1", "notifications denied"};
  EXPECT_EQ(answers_of(other), refused_all);
  EXPECT_EQ(answers_of(allowed),
            (std::vector<std::string>{"camera refused NotAllowedError", "location refused 1",
                                      "notifications granted"}));
  const std::string expected =
      "From " + allowed.origin().substr(allowed.origin().rfind(':') + 1) + ": agents finished";
  EXPECT_TRUE(testing::iterate_until([&] { return !desktop.shown().empty(); }));
  testing::iterate_for(std::chrono::milliseconds(200));
  EXPECT_EQ(desktop.shown(), std::vector<std::string>{expected});
}

TEST_F(Permissions, APageOfTheAllowedOriginWritesTheClipboard) {
  allowed.page("/copy", R"(<!doctype html><title>copy</title><body><button id=b>copy</button>
    <script>document.getElementById("b").addEventListener("click", () =>
      navigator.clipboard.writeText("copied by the page").then(
        () => fetch("/result", { method: "POST", body: "written" }),
        (e) => fetch("/result", { method: "POST", body: "refused " + e.name })));</script>)");
  ASSERT_TRUE(
      app
          ->create_window(WindowSettings{
              .label = "p", .url = allowed.url("/copy"), .title = "copy", .inner_size = {300, 200}})
          .ok());
  WebKitWebView* view = testing::view_of("copy");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(testing::iterate_until([&] { return !webkit_web_view_is_loading(view); }));
  click(view, "b");
  ASSERT_TRUE(testing::iterate_until([&] { return !allowed.posts("/result").empty(); }));
  EXPECT_EQ(allowed.posts("/result"), std::vector<std::string>{"written"});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "copied by the page");
  g_free(text);
}

TEST_F(Permissions, ClickingTheNotificationTellsThePageAndBringsItsWindowForward) {
  allowed.page("/tell", R"(<!doctype html><title>tells</title><body><button id=b>tell</button>
    <script>document.getElementById("b").addEventListener("click", async () => {
      await Notification.requestPermission();
      const shown = new Notification("Agents", { body: "finished" });
      shown.onclick = () => fetch("/result", { method: "POST", body: "clicked" });
    });</script>)");
  ASSERT_TRUE(app->create_window(WindowSettings{.label = "p",
                                                .url = allowed.url("/tell"),
                                                .title = "tells",
                                                .inner_size = {300, 200}})
                  .ok());
  WebKitWebView* view = testing::view_of("tells");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(testing::iterate_until([&] { return !webkit_web_view_is_loading(view); }));
  click(view, "b");
  ASSERT_TRUE(testing::iterate_until([&] { return desktop.shown().size() == 1; }));

  // Another window has the focus when the user clicks.
  ASSERT_TRUE(
      app
          ->create_window(WindowSettings{
              .label = "q", .url = allowed.url("/"), .title = "other", .inner_size = {300, 200}})
          .ok());
  auto* sender = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  auto* other = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(testing::view_of("other"))));
  ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(other)); }));
  ASSERT_TRUE(app->focus("q").ok());
  ASSERT_TRUE(testing::iterate_until([&] { return gtk_window_is_active(other); }));

  desktop.click(1);
  EXPECT_TRUE(testing::iterate_until([&] { return !allowed.posts("/result").empty(); }));
  EXPECT_EQ(allowed.posts("/result"), std::vector<std::string>{"clicked"});
  EXPECT_TRUE(testing::iterate_until([&] { return gtk_window_is_active(sender); }));

  // GNOME Shell's road: it activates the action itself, through the application's name on
  // the session bus, which is there only while this process owns the name.
  const std::string name(config::kIdentifier);
  std::string path = "/" + name;
  std::replace(path.begin(), path.end(), '.', '/');
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  struct Answer {
    bool came = false;
    std::string said;
  } answer;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), "org.gtk.Actions", "List", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          gchar* printed = g_variant_print(reply, FALSE);
          answer->said = printed;
          g_free(printed);
          g_variant_unref(reply);
        } else {
          answer->said = error->message;
        }
        if (error) g_error_free(error);
        answer->came = true;
      },
      &answer);
  EXPECT_TRUE(testing::iterate_until([&] { return answer.came; }));
  EXPECT_EQ(answer.said, "(['notification-activated'],)");

  // A click on that road carries the desktop's activation token in its platform data: the
  // window comes forward with that token, which GTK hands to the window manager on the
  // window's _NET_STARTUP_ID.
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&platform, "{sv}", "activation-token",
                        g_variant_new_string("qv-click-token-7"));
  GVariantBuilder target;
  g_variant_builder_init(&target, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&target, "v", g_variant_new_string(desktop.sent_as(1).c_str()));
  g_dbus_connection_call(bus, name.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
                         g_variant_new("(sava{sv})", "notification-activated", &target, &platform),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr,
                         nullptr);
  auto startup_id = [&] {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(sender));
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    std::string id;
    if (gdk_property_get(surface, gdk_atom_intern_static_string("_NET_STARTUP_ID"),
                         gdk_atom_intern_static_string("UTF8_STRING"), 0, 1024, FALSE, &type,
                         &format, &length, &data))
      id.assign(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    g_free(data);
    return id;
  };
  EXPECT_TRUE(testing::iterate_until([&] { return startup_id() == "qv-click-token-7"; }))
      << "the window's startup id: " << startup_id();
  EXPECT_TRUE(testing::iterate_until([&] { return allowed.posts("/result").size() == 2; }));
  g_object_unref(bus);
}

// --- With the application's name on the session bus held by another process ---------------

/// Another process (to the bus) holding the application's name: the name is asked for on a
/// connection of its own. Run in a process of its own, as the notifier is made once.
class NameTaken : public Permissions {
 protected:
  void SetUp() override {
    if (!getenv("QV_NAME_TAKEN")) GTEST_SKIP() << "needs a process of its own";
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    holder_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(holder_, nullptr);
    name_ = g_bus_own_name_on_connection(
        holder_, std::string(config::kIdentifier).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer held) { *static_cast<bool*>(held) = true; },
        nullptr, &held_, nullptr);
    ASSERT_TRUE(testing::iterate_until([&] { return held_; }));
    Permissions::SetUp();
  }
  void TearDown() override {
    Permissions::TearDown();
    if (name_) g_bus_unown_name(name_);
    if (holder_) g_object_unref(holder_);
  }

  GDBusConnection* holder_ = nullptr;
  guint name_ = 0;
  bool held_ = false;
};

TEST_F(NameTaken, NotificationsStillReachTheDesktop) {
  const auto answers = answers_of(allowed);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "notifications granted"), 1);
  EXPECT_TRUE(testing::iterate_until([&] { return desktop.shown().size() == 1; }));
}

}  // namespace
}  // namespace qv::toolkit

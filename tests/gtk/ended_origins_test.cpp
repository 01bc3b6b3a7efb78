// An origin whose server has ended, in the real engine: no way leads a window back to it (the
// history API, the Back key, the page cache, a reload, a link, a frame, the application's own
// load), and a page of it that a window still shows gets no permission.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_fixture.h"
#include "test_server.h"

namespace qv::toolkit {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

/// Every navigation decision asked of any window, oldest first: its address and its kind. An
/// emission hook sees each one before a handler answers it.
struct Asked {
  std::string uri;
  WebKitNavigationType type;
};
std::vector<Asked>& asked() {
  static std::vector<Asked> decisions;
  return decisions;
}

gboolean record_decision(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 3) return TRUE;
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  asked().push_back({webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                     webkit_navigation_action_get_navigation_type(action)});
  return TRUE;  // stay for the next one
}

/// Tells its own server each time it is shown: "/shown" with "load" for a page loaded from
/// the server, "cache" for one that came back from WebKit's page cache. Asks for its
/// notification permission when told to (the application's script counts as the user's
/// action), and reports it with its query answers.
constexpr char kPage[] = R"(<!doctype html><title>page</title><p>page<script>
addEventListener("pageshow", (e) =>
  fetch("/shown", { method: "POST", body: e.persisted ? "cache" : "load" }));
window.ask = () => {
  navigator.mediaDevices.getUserMedia({ video: true }).then(
    () => fetch("/camera", { method: "POST", body: "given" }),
    (e) => fetch("/camera", { method: "POST", body: e.name }));
  Notification.requestPermission().then((answer) =>
    fetch("/asked", { method: "POST", body: answer }));
};
window.tell = async () => {
  const query = async (name) => (await navigator.permissions.query({ name })).state;
  const said = [Notification.permission, await query("notifications"), await query("camera")];
  fetch("/told", { method: "POST", body: said.join(" ") });
};
</script>)";

class EndedOrigins : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    hook = g_signal_add_emission_hook(decide_policy(), 0, &record_decision, nullptr, nullptr);
    asked().clear();
    for (TestServer* server : {&first, &second}) server->page("/", kPage);
  }
  void TearDown() override {
    g_signal_remove_emission_hook(decide_policy(), hook);
    if (app && app->has_window("e")) (void)app->destroy("e");
    // Later tests' servers may get the same ports.
    for (const std::string& origin : ended) (void)app->reopen_origin(origin);
    if (app) (void)app->allow_notifications({});
  }
  static guint decide_policy() {
    static const guint id = [] {
      g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // its signals exist now
      return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    }();
    return id;
  }

  void open(const std::string& url) {
    ASSERT_TRUE(
        app->create_window(
               WindowSettings{.label = "e", .url = url, .title = "ended", .inner_size = {400, 300}})
            .ok());
    view = testing::view_of("ended");
    ASSERT_NE(view, nullptr);
    wait_at(url);
  }
  /// The application's own load.
  void go(const std::string& url) {
    ASSERT_TRUE(app->navigate("e", *url::Url::parse(url)).ok());
    wait_at(url);
  }
  /// The application's own load of a page of `server`, once the page has said it is shown.
  void go_shown(const TestServer& server, const std::string& url) {
    const std::size_t shown = count(server, "/shown");
    go(url);
    ASSERT_TRUE(testing::iterate_until([&] { return count(server, "/shown") == shown + 1; }));
  }
  void wait_at(const std::string& url) {
    ASSERT_TRUE(testing::iterate_until([&] {
      auto at = app->current_url("e");
      return at.ok() && *at == url && !webkit_web_view_is_loading(view);
    })) << url;
  }
  void end(const std::string& origin) {
    ASSERT_TRUE(app->end_origin(origin).ok());
    ended.push_back(origin);
  }
  void close() {
    (void)app->destroy("e");
    testing::iterate_for(50ms);
    asked().clear();
  }
  /// Runs `script` in the page, as its own script would.
  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  /// Waits until a decision for `uri` has been asked (kept or refused), then a while more.
  void wait_for_decision(const std::string& uri, const std::string& what) {
    EXPECT_TRUE(testing::iterate_until([&] {
      return std::any_of(asked().begin(), asked().end(),
                         [&](const Asked& a) { return a.uri == uri; });
    })) << what
        << ": no decision was asked for " << uri;
    testing::iterate_for(1s);
  }
  /// The posts a server got at `path`.
  static std::size_t count(const TestServer& server, const std::string& path) {
    return server.posts(path).size();
  }

  std::shared_ptr<AppCore> app;
  WebKitWebView* view = nullptr;
  gulong hook = 0;
  std::vector<std::string> ended;
  TestServer first, second;
};

// The hand-over's way back: the page that the window left is in WebKit's page cache (with or
// without no-store, on the same site or another), and going back to it asks the navigation
// decision all the same. Once its origin has ended, neither Back (the key, the history API)
// nor F5 shows anything of it again.
TEST_F(EndedOrigins, APageCacheRestoreIsDecidedAndBackNeverReachesAnEndedOrigin) {
  struct Case {
    bool cacheable;
    bool other_site;  // the first server by the name "localhost", another site than 127.0.0.1
  };
  const Case cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const Case& c : cases) {
    first.set_cacheable(c.cacheable);
    second.set_cacheable(c.cacheable);
    const std::string port = first.origin().substr(first.origin().rfind(':') + 1);
    const std::string old_origin = c.other_site ? "http://localhost:" + port : first.origin();
    const std::string old_page = old_origin + "/";
    SCOPED_TRACE(old_page + (c.cacheable ? ", cacheable" : ", no-store"));

    // Without an ended origin, Back shows the old page from the cache, and asks about it.
    const std::size_t shown_first = count(first, "/shown");
    open(old_page);
    go_shown(second, second.url("/"));
    asked().clear();
    testing::press_keys(view, "alt+Left");
    ASSERT_TRUE(testing::iterate_until([&] { return *app->current_url("e") == old_page; }));
    ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/shown") == shown_first + 2; }));
    EXPECT_EQ(first.posts("/shown").back(), "cache");
    ASSERT_FALSE(asked().empty());
    EXPECT_EQ(asked().front().uri, old_page);
    EXPECT_EQ(asked().front().type, WEBKIT_NAVIGATION_TYPE_BACK_FORWARD);

    // The old page is in the cache again once the window has left it; then its server ends.
    go_shown(second, second.url("/"));
    end(old_origin);
    const std::size_t shown_before = count(first, "/shown");
    const std::size_t requests_before = first.requests().size();
    for (const char* way : {"key", "script"}) {
      asked().clear();
      if (std::string(way) == "key")
        testing::press_keys(view, "alt+Left");
      else
        run("history.back()");
      wait_for_decision(old_page, way);
      EXPECT_EQ(*app->current_url("e"), second.url("/")) << way;
    }
    // F5 reloads the page shown, not the ended one.
    const std::size_t loads = count(second, "/shown");
    testing::press_keys(view, "F5");
    EXPECT_TRUE(testing::iterate_until([&] { return count(second, "/shown") == loads + 1; }));
    EXPECT_EQ(count(first, "/shown"), shown_before);
    EXPECT_EQ(first.requests().size(), requests_before);
    close();
    ASSERT_TRUE(app->reopen_origin(old_origin).ok());  // for the next case's pages
  }
}

// Try again's way back: run 1's page, its Notice, the loading page, run 2's page; run 2's page
// goes three steps back, past the shell's own pages. And every other way there: a link, a
// script, a redirect, a frame, the application's own loads, a reload of a page shown when its
// server ended.
TEST_F(EndedOrigins, NoWayLeadsToAnEndedOrigin) {
  const std::string notice = "loomery://localhost/index.html#error=%7B%22title%22%3A%22x%22%7D";
  const std::string old_page = first.url("/");
  second.page("/link", "<a id=go href='" + old_page +
                           "'>x</a><script>addEventListener('load', "
                           "() => setTimeout(() => document.getElementById('go').click(), 0));"
                           "</script>");
  second.page("/frame", "<iframe src='" + old_page + "'></iframe>");
  second.redirect("/redirect", old_page);

  open(old_page);
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/shown") == 1; }));
  go(notice);
  go("loomery://localhost/index.html");
  go_shown(second, second.url("/"));
  end(first.origin());
  const std::size_t requests = first.requests().size();
  struct Way {
    const char* name;
    std::function<void()> start;
    std::string stays_at;
  };
  const Way ways[] = {
      {"history.go(-3)", [&] { run("history.go(-3)"); }, second.url("/")},
      {"location.href", [&] { run("location.href = '" + old_page + "'"); }, second.url("/")},
      {"link", [&] { go(second.url("/link")); }, second.url("/link")},
      {"redirect", [&] { (void)app->navigate("e", *url::Url::parse(second.url("/redirect"))); },
       second.url("/")},
      {"frame", [&] { go(second.url("/frame")); }, second.url("/frame")},
  };
  for (const Way& way : ways) {
    asked().clear();
    way.start();
    wait_for_decision(old_page, way.name);
    EXPECT_EQ(*app->current_url("e"), way.stays_at) << way.name;
    if (way.stays_at != second.url("/")) go(second.url("/"));
  }
  EXPECT_EQ(first.requests().size(), requests);

  // The application's own loads fail, and say why.
  const auto refused = app->navigate("e", *url::Url::parse(old_page));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the server of " + first.origin() + " has ended");
  EXPECT_FALSE(app->reload_afresh("e", *url::Url::parse(first.url("/again"))).ok());
  close();
  EXPECT_FALSE(app->create_window(WindowSettings{.label = "e", .url = old_page}).ok());
  EXPECT_FALSE(app->has_window("e"));

  // A page shown when its server ended stays until something replaces it; F5 loads nothing.
  const std::size_t shown = count(second, "/shown");
  open(second.url("/"));
  ASSERT_TRUE(testing::iterate_until([&] { return count(second, "/shown") == shown + 1; }));
  end(second.origin());
  const std::size_t before = second.requests().size();
  asked().clear();
  testing::press_keys(view, "F5");
  wait_for_decision(second.url("/"), "F5");
  EXPECT_EQ(second.requests().size(), before);

  // A server of the application's at the same address again: its pages may be shown.
  ASSERT_TRUE(app->reopen_origin(first.origin()).ok());
  go(old_page);
  EXPECT_TRUE(testing::iterate_until([&] { return count(first, "/shown") == 2; }));
}

// A page that a window still shows when its server ends: every permission it asks about reads
// "denied", and a new request is refused.
TEST_F(EndedOrigins, APageOfAnEndedOriginIsRefusedEveryPermission) {
  ASSERT_TRUE(app->allow_notifications({first.origin()}).ok());
  open(first.url("/"));
  // A camera and a microphone that the engine makes up, so that the request is made at all.
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  run("ask()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/camera") == 1; }));
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/asked") == 1; }));
  EXPECT_EQ(first.posts("/asked").back(), "granted");
  run("tell()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/told") == 1; }));
  // The allowed origin's query reads what its requests get; the camera's is the engine's.
  EXPECT_EQ(first.posts("/told").back(), "granted granted prompt");

  // As the shell does when the server ends.
  ASSERT_TRUE(app->allow_notifications({}).ok());
  end(first.origin());
  run("tell()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/told") == 2; }));
  // Notification.permission stays what the page's process remembers (permissions.cpp).
  EXPECT_EQ(first.posts("/told").back(), "granted denied denied");
  run("ask()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/asked") == 2; }));
  EXPECT_EQ(first.posts("/asked").back(), "denied");
}

// A later server of the application's at the same address (a fixed port, started again by Try
// again): nothing of the first one's end stays with its pages, in the window's web process.
TEST_F(EndedOrigins, TheNextServerAtTheSameAddressHasItsNotificationsAgain) {
  ASSERT_TRUE(app->allow_notifications({first.origin()}).ok());
  open(first.url("/"));
  run("ask()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/asked") == 1; }));
  ASSERT_TRUE(app->allow_notifications({}).ok());
  end(first.origin());
  // Its Notice, then the loading page of Try again, then the new link at the same address.
  go("loomery://localhost/index.html#error=%7B%22title%22%3A%22x%22%7D");
  go("loomery://localhost/index.html");
  ASSERT_TRUE(app->reopen_origin(first.origin()).ok());
  ASSERT_TRUE(app->allow_notifications({first.origin()}).ok());
  go(first.url("/"));
  run("tell()");
  ASSERT_TRUE(testing::iterate_until([&] { return count(first, "/told") == 1; }));
  EXPECT_EQ(first.posts("/told").back(), "granted granted prompt");
}

}  // namespace
}  // namespace qv::toolkit

// The application's own pages (the asset origin) in the real engine: only the application's
// loads reach them, whatever a page does and in every window; nothing goes back or forward from
// or to them, and their context menu offers no way to.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/identity.h"
#include "gtk_fixture.h"
#include "links/window_links.h"
#include "test_server.h"

namespace qv::toolkit {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

constexpr char kOwnPage[] = "loomery://localhost/index.html";
/// A Notice of a page's own making, {"title":"Session expired","body":"Sign in"}: what no
/// page may get shown in the application's name.
const std::string kForged = std::string(kOwnPage) +
                            "#error=%7B%22title%22%3A%22Session%20expired%22%2C%22body%22%3A%22"
                            "Sign%20in%22%7D";
/// A Notice of the application's, {"title":"Shown","body":"by the shell"}.
const std::string kNotice = std::string(kOwnPage) +
                            "#error=%7B%22title%22%3A%22Shown%22%2C%22body%22%3A%22by%20the%20"
                            "shell%22%7D";

bool is_own(const std::string& uri) { return uri.rfind("loomery:", 0) == 0; }

/// The address of every navigation decision asked of any window, oldest first. An emission
/// hook sees each one before a handler answers it.
std::vector<std::string>& asked() {
  static std::vector<std::string> uris;
  return uris;
}

gboolean record_decision(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 3) return TRUE;
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  asked().emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return TRUE;  // stay for the next one
}

class OwnPages : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    hook = g_signal_add_emission_hook(decide_policy(), 0, &record_decision, nullptr, nullptr);
    asked().clear();
    testing::reports().clear();
  }
  void TearDown() override {
    g_signal_remove_emission_hook(decide_policy(), hook);
    if (app && app->has_window("w")) (void)app->destroy("w");
    testing::reports().clear();
  }
  static guint decide_policy() {
    static const guint id = [] {
      g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // its signals exist now
      return g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    }();
    return id;
  }

  void open(const std::string& url, NavigationFilter filter = {},
            NewWindowHandler on_new_window = {}) {
    ASSERT_TRUE(app->create_window(WindowSettings{.label = "w",
                                                  .url = url,
                                                  .title = "w",
                                                  .inner_size = {400, 300},
                                                  .navigation_filter = std::move(filter),
                                                  .new_window_handler = std::move(on_new_window)})
                    .ok());
    view = testing::view_of("w");
    ASSERT_NE(view, nullptr);
    wait_at(url);
  }
  /// The application's own load, as a Notice or a new link arrives.
  void go(const std::string& url) {
    ASSERT_TRUE(app->navigate("w", *url::Url::parse(url)).ok());
    wait_at(url);
  }
  void wait_at(const std::string& url) {
    ASSERT_TRUE(testing::iterate_until([&] {
      auto at = app->current_url("w");
      return at.ok() && *at == url && !webkit_web_view_is_loading(view);
    })) << url;
    // What the own page shows, once it has said so (the page script of the fixture).
    if (is_own(url)) shown = testing::next_report();
  }
  /// Once the window has been asked about an own page (a navigation decision, or a request
  /// for a new window, which WebKit may hand to the "create" signal alone): after a while it
  /// is still where it was and no own page has loaded in it.
  void expect_kept_out(const std::string& where, const std::string& what,
                       const std::vector<std::string>& new_windows = {}) {
    EXPECT_TRUE(testing::iterate_until([&] {
      return std::any_of(asked().begin(), asked().end(), is_own) ||
             std::any_of(new_windows.begin(), new_windows.end(), is_own);
    })) << what
        << ": the page made no attempt";
    testing::iterate_for(1s);
    EXPECT_EQ(*app->current_url("w"), where) << what;
    EXPECT_TRUE(testing::reports().empty()) << what << ": " << testing::reports().front();
  }
  void close() {
    (void)app->destroy("w");
    testing::iterate_for(50ms);
    asked().clear();
    testing::reports().clear();
  }
  /// Runs `script` in the page, as its own script would.
  void run(const char* script) {
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  std::shared_ptr<AppCore> app;
  WebKitWebView* view = nullptr;
  /// What the last own page that wait_at saw reported.
  nlohmann::json shown;
  gulong hook = 0;
  TestServer server;
};

// Each page tries, once loaded and without the user, to send its window to a Notice of its own
// making; the last two need the user's click (a trusted one, as the display delivers it).
TEST_F(OwnPages, NoPageSendsAnyWindowToTheApplicationsOwnPages) {
  struct Case {
    const char* name;
    std::string body;
    bool click = false;
    /// The application's own load of this address after the page has loaded.
    const char* then_load = nullptr;
  };
  const std::string on_load = "<script>addEventListener('load', () => setTimeout(() => {";
  const std::string end = "}, 0));</script>";
  const std::string full =
      "<style>html, body, a { display: block; margin: 0; height: 100%; }"
      "</style>";
  const Case cases[] = {
      {"link", "<a id=go href='" + kForged + "'>x</a>" + on_load +
                   "document.getElementById('go').click();" + end},
      {"form", "<form id=f action='" + kForged + "'></form>" + on_load +
                   "document.getElementById('f').submit();" + end},
      {"script", on_load + "location.href = '" + kForged + "';" + end},
      {"replace", on_load + "location.replace('" + kForged + "');" + end},
      {"redirect", on_load + "location.href = '/to-own';" + end},
      {"clicked-link", full + "<a href='" + kForged + "'>x</a>", true},
      {"window-open",
       full +
           "<script>addEventListener('click', (e) => { if (e.isTrusted) "
           "window.open('" +
           kForged + "'); });</script>",
       true},
      // A redirect of the application's own load is the server's doing.
      {"shell-redirect", "<p>x", false, "/to-own"},
  };
  server.redirect("/to-own", kForged);
  for (const Case& c : cases) server.page(std::string("/") + c.name, c.body);

  // A window without a filter (as the loading window is), and the main window's.
  for (const NavigationFilter& filter :
       {NavigationFilter{}, links::main_window_filter(std::string(config::kAssetScheme))}) {
    const std::string window = filter ? "main" : "loading";
    for (const Case& c : cases) {
      std::vector<std::string> new_windows;
      const std::string page = server.url(std::string("/") + c.name);
      open(page, filter, [&](const url::Url& u) { new_windows.push_back(u.href()); });
      if (c.click) testing::click_view("w", 200, 150);
      if (c.then_load) {
        ASSERT_TRUE(app->navigate("w", *url::Url::parse(server.url(c.then_load))).ok());
      }
      expect_kept_out(page, window + " " + c.name, new_windows);
      EXPECT_EQ(app->window_labels(), std::vector<std::string>{"w"});
      close();
    }
  }
}

// The application's own loads still reach them: the initial address, a Notice after a web
// page, and a new Notice on the page that shows one (the same document, a new fragment).
TEST_F(OwnPages, TheApplicationsOwnLoadsStillShowItsNotices) {
  server.page("/a", "<p>a");
  for (const NavigationFilter& filter :
       {NavigationFilter{}, links::main_window_filter(std::string(config::kAssetScheme))}) {
    open(kOwnPage, filter);
    EXPECT_FALSE(shown.value("failed", true));
    go(server.url("/a"));
    go(kNotice);
    EXPECT_TRUE(shown.value("failed", false));
    EXPECT_EQ(shown.value("title", ""), "Shown");
    go(kNotice + "%20%20");
    EXPECT_EQ(shown.value("title", ""), "Shown");
    close();
  }
  // A page's attempt at the very address the application loaded last is a page's all the same.
  server.page("/again",
              "<script>addEventListener('load', () => setTimeout(() => { "
              "location.href = '" +
                  kNotice + "'; }, 0));</script>");
  open(server.url("/a"));
  go(kNotice);
  asked().clear();
  go(server.url("/again"));
  expect_kept_out(server.url("/again"), "a page at the application's last address");
}

// A frame of a page is kept from them too: the frame stays a document of the page's own
// origin, which the page can read.
TEST_F(OwnPages, NoFrameOfAPageShowsThem) {
  server.page("/framed", "<iframe src='" + kForged + R"('></iframe><script>
    addEventListener("load", () => {
      let seen;
      try { seen = frames[0].location.href; } catch (e) { seen = "another origin"; }
      fetch("/result", { method: "POST", body: seen });
    });
  </script>)");
  for (const NavigationFilter& filter :
       {NavigationFilter{}, links::main_window_filter(std::string(config::kAssetScheme))}) {
    open(server.url("/framed"), filter);
    ASSERT_TRUE(testing::iterate_until([&] { return !server.posts("/result").empty(); }));
    EXPECT_EQ(server.posts("/result").back(), "about:blank") << (filter ? "main" : "loading");
    EXPECT_TRUE(std::any_of(asked().begin(), asked().end(), is_own));
    close();
  }
}

// history.back() (and so the context menu's Back and the keys, which arrive as the same kind
// of navigation): never from an own page, never to one. Going back from a Notice would load
// whatever listens now at the address of a server that has stopped.
TEST_F(OwnPages, NothingGoesBackFromOrToThem) {
  server.page("/a", "<p>a");
  server.page("/b", "<p>b");
  struct Case {
    std::vector<std::string> visited;
    std::string after;
  };
  const Case cases[] = {
      {{server.url("/a"), server.url("/b")}, server.url("/a")},  // on the web
      {{server.url("/a"), kNotice}, kNotice},                    // from a Notice
      {{kOwnPage, server.url("/b")}, server.url("/b")},          // to the loading page
  };
  for (const NavigationFilter& filter :
       {NavigationFilter{}, links::main_window_filter(std::string(config::kAssetScheme))}) {
    for (const Case& c : cases) {
      open(c.visited.front(), filter);
      for (std::size_t i = 1; i < c.visited.size(); ++i) go(c.visited[i]);
      const auto asked_for_a = std::count(server.requests().begin(), server.requests().end(), "/a");
      asked().clear();
      run("history.back()");
      ASSERT_TRUE(testing::iterate_until([] { return !asked().empty(); })) << c.visited.back();
      if (c.after != c.visited.back()) {
        EXPECT_TRUE(testing::iterate_until([&] { return *app->current_url("w") == c.after; }));
      } else {
        testing::iterate_for(1s);
        EXPECT_EQ(std::count(server.requests().begin(), server.requests().end(), "/a"),
                  asked_for_a);
      }
      EXPECT_EQ(*app->current_url("w"), c.after) << c.visited.back();
      close();
    }
  }
}

/// The stock actions of the context menu that a secondary click at the window's middle asks
/// for, as the application's handlers leave it. The menu is not shown.
std::vector<WebKitContextMenuAction> context_menu(WebKitWebView* view) {
  std::vector<WebKitContextMenuAction> items;
  bool asked_for = false;
  struct Seen {
    std::vector<WebKitContextMenuAction>* items;
    bool* asked_for;
  } seen{&items, &asked_for};
  const gulong handler =
      g_signal_connect(view, "context-menu",
                       G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                      WebKitHitTestResult*, gpointer data) -> gboolean {
                         auto* s = static_cast<Seen*>(data);
                         for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
                           s->items->push_back(webkit_context_menu_item_get_stock_action(
                               static_cast<WebKitContextMenuItem*>(l->data)));
                         *s->asked_for = true;
                         return TRUE;
                       }),
                       &seen);
  testing::click_view("w", 200, 150, 3);
  EXPECT_TRUE(testing::iterate_until([&] { return asked_for; })) << "no context menu";
  g_signal_handler_disconnect(view, handler);
  return items;
}

TEST_F(OwnPages, TheirContextMenuOffersNoWayBackForwardOrAgain) {
  server.page("/a", "<p>a");
  server.page("/b", "<p>b");
  const auto travels = [](const std::vector<WebKitContextMenuAction>& items) {
    return std::count_if(items.begin(), items.end(), [](WebKitContextMenuAction a) {
      return a == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK ||
             a == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD || a == WEBKIT_CONTEXT_MENU_ACTION_STOP ||
             a == WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
    });
  };
  // A web page keeps them.
  open(server.url("/a"));
  go(server.url("/b"));
  const auto web = context_menu(view);
  EXPECT_NE(std::find(web.begin(), web.end(), WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), web.end());
  close();
  // A Notice after a web page, and the loading page.
  for (const std::string& own : {kNotice, std::string(kOwnPage)}) {
    open(server.url("/a"));
    go(own);
    EXPECT_EQ(travels(context_menu(view)), 0) << own;
    close();
  }
}

}  // namespace
}  // namespace qv::toolkit

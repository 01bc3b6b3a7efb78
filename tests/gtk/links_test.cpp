// Outside links in the real engine: the link-click interceptor of the URL opener, page
// requests for new windows, and the main window's navigation filter with frames in the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/identity.h"
#include "gtk_fixture.h"
#include "links/url_opener.h"
#include "links/window_links.h"
#include "test_server.h"

// From <gdk/gdkx.h>, whose X11 macros (None, Status, ...) would clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace qv::toolkit {
namespace {

using nlohmann::json;
using testing::TestServer;

// Every test works on one window labelled "l" in the shared application. A page served by the
// local TestServer acts and posts what it saw to /result, while testing::launched() lists the
// addresses that went to the outside opener. A test compares the two, so it has to keep running
// the main loop (iterate_until) for either side to make progress.
class Links : public ::testing::Test {
 public:
  // The application and the launched list outlive a single test. An address left over from an
  // earlier test would satisfy was_launched, so the list is emptied before anything opens.
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    testing::launched().clear();
  }
  void TearDown() override {
    // A test can stop before its window exists, hence the check. The label has to be free again,
    // since the next test opens its own window as "l" in the same application.
    if (app->has_window("l")) (void)app->destroy("l");
    (void)app->grant_command(config::kOpenCommand, {});
  }
  // An ASSERT here leaves only this helper, not the calling test. A caller whose window failed to
  // open goes on and fails at its next wait.
  void open(const std::string& url, NewWindowHandler on_new_window = {},
            NavigationFilter filter = {}) {
    ASSERT_TRUE(app->create_window(WindowSettings{.label = "l",
                                                  .url = url,
                                                  .title = "l",
                                                  .inner_size = {320, 240},
                                                  .navigation_filter = std::move(filter),
                                                  .new_window_handler = std::move(on_new_window)})
                    .ok());
  }
  // Compares whole strings, so `uri` must be in the form the engine serialises: a space in a query
  // is looked up as %20.
  bool was_launched(const std::string& uri) const {
    const auto& all = testing::launched();
    return std::find(all.begin(), all.end(), uri) != all.end();
  }
  /// The JSON the page posted to /result.
  static json result(const TestServer& server) {
    // Gives the first post, even when the page posts several times. If none came the result is a
    // null value, and malformed text gives a discarded one instead of an exception, so the
    // is_array check of expect_interception fails cleanly in both cases.
    testing::iterate_until([&] { return !server.posts("/result").empty(); });
    auto posts = server.posts("/result");
    return posts.empty() ? json() : json::parse(posts.front(), nullptr, false);
  }
  std::shared_ptr<AppCore> app;
};

// Each case is an anchor and a click on it. Each click the user gives the page (a click in its
// empty body) runs the next case: the page clicks the case's element, and posts the address
// the anchor resolves to. Every case has a click of its own, since one click opens one address.
// A listener of the page's own, added after the interceptor's, stops every click's default so
// that nothing navigates or opens.
struct ClickCase {
  // Becomes the id attribute of the clicked element and names the case in failure messages.
  const char* id;
  const char* anchor;  // the anchor's markup; %ID% marks where the clicked element goes
  // A JSON object that the page lays over its default event options. It sits in a single-quoted
  // attribute, so it must not contain a single quote.
  const char* click;   // MouseEvent options
  // Whether the interceptor should take the click and send the address out. It must be true for
  // the last case of a list.
  bool intercepted;
};

std::string click_page(const std::vector<ClickCase>& cases, const std::string& head = "") {
  std::string html = "<!doctype html><head>" + head +
                     "<style>html, body { margin: 0; height: 100%; }</style></head><body>"
                     "<div hidden>";
  for (const auto& c : cases) {
    std::string anchor = c.anchor;
    const auto mark = anchor.find("%ID%");
    if (mark != std::string::npos) anchor.replace(mark, 4, "id='" + std::string(c.id) + "'");
    html += "<div data-click='" + std::string(c.click) + "'>" + anchor + "</div>";
  }
  html += R"(</div><script>
    // Anchors whose markup says data-shadow move into an open shadow tree of their own.
    for (const a of document.querySelectorAll("a[data-shadow]")) {
      const host = document.createElement("span");
      a.replaceWith(host);
      host.attachShadow({ mode: "open" }).append(a);
    }
    addEventListener("load", () => {
      let taken = false;
      const boxes = [...document.querySelectorAll("[data-click]")];
      addEventListener("click", (event) => {
        if (!event.isTrusted) {
          taken = event.defaultPrevented;
          event.preventDefault();
          return;
        }
        const box = boxes.shift();
        if (!box) return;
        const host = box.firstElementChild;
        const root = host.shadowRoot || box;
        const clicked = root.querySelector("[id]");
        const anchor = clicked.closest("a");
        clicked.dispatchEvent(new MouseEvent("click", Object.assign(
            { bubbles: true, cancelable: true, composed: true },
            JSON.parse(box.getAttribute("data-click")))));
        fetch("/result", { method: "POST", body: JSON.stringify(
            { id: clicked.id, href: anchor ? anchor.href : "", taken }) });
      });
      fetch("/ready");
    });
  </script></body>)";
  return html;
}

void expect_interception(Links& t, TestServer& server, const std::vector<ClickCase>& cases,
                         const std::string& head = "") {
  server.page("/p", click_page(cases, head));
  ASSERT_TRUE(
      links::set_current_link(*t.app, config::kOpenCommand, *url::Url::parse(server.url("/")))
          .ok());
  t.open(server.url("/p"));
  ASSERT_TRUE(testing::iterate_until([&] { return server.asked("/ready"); }));
  for (std::size_t i = 1; i <= cases.size(); ++i) {
    testing::click_view("l", 200, 150);
    ASSERT_TRUE(testing::iterate_until([&] { return server.posts("/result").size() == i; }))
        << cases[i - 1].id;
  }
  std::vector<json> report;
  for (const auto& post : server.posts("/result"))
    report.push_back(json::parse(post, nullptr, false));
  // The last case is intercepted; open requests arrive in the order they were sent.
  const std::string last = report.back()["href"];
  ASSERT_TRUE(cases.back().intercepted);
  ASSERT_TRUE(testing::iterate_until([&] { return t.was_launched(last); })) << last;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(report[i].is_object()) << cases[i].id;
    EXPECT_EQ(report[i]["id"], cases[i].id);
    const std::string href = report[i]["href"];
    EXPECT_EQ(t.was_launched(href), cases[i].intercepted) << cases[i].id << " " << href;
    // Taken from the page: its default prevented (by the interceptor, or by the page itself).
    const bool by_page = std::string(cases[i].anchor).find("preventDefault") != std::string::npos;
    EXPECT_EQ(report[i]["taken"], cases[i].intercepted || by_page) << cases[i].id;
  }
}

TEST_F(Links, TheInterceptorTakesNewWindowClicksOnly) {
  TestServer server;
  expect_interception(
      *this, server,
      {
          {"blank", "<a %ID% href='https://example.com/blank' target='_blank'>x</a>", "{}", true},
          {"blank-upper", "<a %ID% href='https://example.com/upper' target='_BLANK'>x</a>", "{}",
           true},
          {"middle", "<a %ID% href='https://example.com/middle' target='_blank'>x</a>",
           R"({"button":1})", false},
          {"secondary", "<a %ID% href='https://example.com/secondary' target='_blank'>x</a>",
           R"({"button":2})", false},
          {"meta", "<a %ID% href='https://example.com/meta' target='_blank'>x</a>",
           R"({"metaKey":true})", false},
          {"alt", "<a %ID% href='https://example.com/alt' target='_blank'>x</a>",
           R"({"altKey":true})", false},
          {"prevented",
           "<a %ID% href='https://example.com/prevented' target='_blank' "
           "onclick='event.preventDefault()'>x</a>",
           "{}", false},
          {"ctrl", "<a %ID% href='https://example.com/ctrl'>x</a>", R"({"ctrlKey":true})", true},
          {"shift", "<a %ID% href='https://example.com/shift'>x</a>", R"({"shiftKey":true})", true},
          {"plain", "<a %ID% href='https://example.com/plain'>x</a>", "{}", false},
          {"self", "<a %ID% href='https://example.com/self' target='_self'>x</a>", "{}", false},
          {"inner",
           "<a href='https://example.com/inner' target='_blank'><b><span %ID%>x</span></b></a>",
           "{}", true},
          {"shadow",
           "<a data-shadow href='https://example.com/shadow' target='_blank'><span "
           "%ID%>x</span></a>",
           "{}", true},
          {"no-href", "<a %ID% target='_blank'>x</a>", "{}", false},
          {"last", "<a %ID% href='https://example.com/last' target='_blank'>x</a>", "{}", true},
      });
}

TEST_F(Links, TheInterceptorSendsTheFourSchemesUnchanged) {
  TestServer server;
  expect_interception(
      *this, server,
      {
          {"http", "<a %ID% href='http://example.com/h' target='_blank'>x</a>", "{}", true},
          {"quoted", "<a %ID% href='https://example.com/a b?q=\"x\";y=1#f' target='_blank'>x</a>",
           "{}", true},
          {"mailto",
           "<a %ID% href='mailto:\"John Doe\" <john@example.com>;x@example.com?subject=a b' "
           "target='_blank'>x</a>",
           "{}", true},
          {"tel", "<a %ID% href='tel:+1-555-0100' target='_blank'>x</a>", "{}", true},
          {"relative", "<a %ID% href='/here?x' target='_blank'>x</a>", "{}", true},
          {"ftp", "<a %ID% href='ftp://example.com/f' target='_blank'>x</a>", "{}", false},
          {"file", "<a %ID% href='file:///etc/hostname' target='_blank'>x</a>", "{}", false},
          {"custom", "<a %ID% href='loomery-x://y/z' target='_blank'>x</a>", "{}", false},
          {"js", "<a %ID% href='javascript:void(0)' target='_blank'>x</a>", "{}", false},
          {"last", "<a %ID% href='https://example.com/last' target='_blank'>x</a>", "{}", true},
      });
  EXPECT_TRUE(was_launched(server.url("/here?x")));
  EXPECT_TRUE(was_launched("mailto:\"John Doe\" <john@example.com>;x@example.com?subject=a%20b"));
}

// "own" shows the precedence: its target='_self' wins over the base element's _blank, so that
// click is left alone.
TEST_F(Links, TheTargetComesFromTheBaseElementWhenTheAnchorHasNone) {
  TestServer server;
  expect_interception(
      *this, server,
      {
          {"inherits", "<a %ID% href='https://example.com/inherits'>x</a>", "{}", true},
          {"own", "<a %ID% href='https://example.com/own' target='_self'>x</a>", "{}", false},
          {"last", "<a %ID% href='https://example.com/last'>x</a>", "{}", true},
      },
      "<base target='_blank'>");
}

// The loading page may send the open request by the configuration alone: its Notice link
// opens outside, and the window neither moves nor gains a sibling.
TEST_F(Links, TheLoadingPagesNoticeLinkOpensOutside) {
  const std::string address = "https://nodejs.org/en/download?qv-test-click";
  const json notice = {{"title", "Node.js not found"},
                       {"body", "Install it."},
                       {"link", {{"label", "Download Node.js"}, {"url", address}}}};
  std::string fragment;
  for (unsigned char c : notice.dump()) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c)) {
      fragment += static_cast<char>(c);
    } else {
      fragment += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  const std::string page = "loomery://localhost/index.html#error=" + fragment;
  std::vector<std::string> new_windows;
  testing::reports().clear();
  open(page, [&](const url::Url& u) { new_windows.push_back(u.href()); });
  EXPECT_EQ(testing::next_report()["title"], "Node.js not found");  // the card is there
  testing::click_view("l", 1, 1);                                   // beside the card
  ASSERT_TRUE(testing::iterate_until([&] { return was_launched(address); }));
  EXPECT_EQ(*app->current_url("l"), page);
  EXPECT_TRUE(new_windows.empty());
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"l"});
}

TEST_F(Links, APageOfAnotherOriginIsRefusedTheOpenRequest) {
  TestServer server, agents;
  ASSERT_TRUE(
      links::set_current_link(*app, config::kOpenCommand, *url::Url::parse(agents.url("/"))).ok());
  server.page("/p", R"(<a id=a href='https://example.com/refused' target=_blank>x</a><script>
    addEventListener("load", () => {
      const prevented = !document.getElementById("a").dispatchEvent(
          new MouseEvent("click", { bubbles: true, cancelable: true }));
      fetch("/result", { method: "POST", body: JSON.stringify({ prevented }) });
    });
  </script>)");
  std::vector<std::string> new_windows;
  open(server.url("/p"), [&](const url::Url& u) { new_windows.push_back(u.href()); });
  // Taken from the page all the same (the host's refusal comes later), so no window either.
  EXPECT_EQ(result(server), json({{"prevented", true}}));
  // A permitted call from the agents server's own page, sent after it, marks when the refused
  // one has been answered. The permitted origin stays the same throughout: the refused call
  // is judged when it arrives, which may be after the page's fetch has.
  agents.page("/q", R"(<a id=a href='https://example.com/permitted' target=_blank hidden>x</a>
    <style>html, body { margin: 0; height: 100%; }</style><script>
    addEventListener("click", (event) => {
      if (event.isTrusted) document.getElementById("a").click();
    });
    addEventListener("load", () => fetch("/ready"));
  </script>)");
  ASSERT_TRUE(app->navigate("l", *url::Url::parse(agents.url("/q"))).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return agents.asked("/ready"); }));
  testing::click_view("l", 200, 150);
  ASSERT_TRUE(
      testing::iterate_until([&] { return was_launched("https://example.com/permitted"); }));
  EXPECT_FALSE(was_launched("https://example.com/refused"));
  EXPECT_TRUE(new_windows.empty());
}

// Each trusted click runs the page's next request for a new window: window.open with an
// address, with one of another scheme, without one, and a target="_blank" navigation that
// the interceptor leaves alone (Meta held).
TEST_F(Links, NoRequestForANewWindowMakesOne) {
  TestServer server;
  // The fourth step's scripted click bubbles to the same listener. The isTrusted test stops it
  // there, or it would use up a step and post again. That step adds nothing to `made`, yet its
  // trusted click still posts, so four clicks give four posts. The full-height body makes sure the
  // test's click lands in the document.
  server.page("/p", R"(<style>html, body { margin: 0; height: 100%; }</style>
    <a id=a href='https://example.com/unintercepted' target=_blank>x</a>
    <script>
      const made = [];
      const steps = [
        () => made.push(window.open("https://example.com/popup") !== null),
        () => made.push(window.open("tel:1") !== null),
        () => made.push(window.open() !== null),
        () => document.getElementById("a").dispatchEvent(new MouseEvent("click",
            { bubbles: true, cancelable: true, metaKey: true })),
      ];
      let step = 0;
      addEventListener("click", (event) => {
        if (!event.isTrusted || step >= steps.length) return;
        steps[step++]();
        fetch("/result", { method: "POST", body: JSON.stringify(made) });
      });
      addEventListener("load", () => fetch("/ready"));
    </script>)");
  std::vector<std::string> asked;
  open(server.url("/p"), [&](const url::Url& u) { asked.push_back(u.href()); });
  ASSERT_TRUE(testing::iterate_until([&] { return server.asked("/ready"); }));
  // Each click waits for its own post before the next is delivered, so the steps run one at a time
  // and the order of `asked` is fixed.
  for (std::size_t step = 1; step <= 4; ++step) {
    testing::click_view("l", 200, 150);
    ASSERT_TRUE(testing::iterate_until([&] { return server.posts("/result").size() == step; }))
        << "step " << step;
  }
  // Each window.open returned null to the page. The fourth step leaves the array at three entries.
  EXPECT_EQ(server.posts("/result").back(), "[false,false,false]");
  // Each request with an address is told once (window.open() names none); the handler sorts
  // out the schemes.
  ASSERT_TRUE(testing::iterate_until([&] { return asked.size() >= 3; }))
      << ::testing::PrintToString(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/popup", "tel:1",
                                             "https://example.com/unintercepted"}));
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"l"});
  // The handler given here only records, so a launched address could only have come from the
  // interceptor, which must leave the Meta click alone.
  EXPECT_TRUE(testing::launched().empty());
}

// A page that asks for many addresses at each action of the user. On load, before any: three
// window.open calls and three clicks on target="_blank" links. Then each click (or key press)
// runs the next step: fifty window.open calls; fifty link clicks from the click's handler;
// twenty-five of each; and a last link and a last window, the first of which that opens shows
// that every request before it has been answered.
constexpr char kBurstPage[] = R"(<style>html, body { margin: 0; height: 100%; }</style>
  <div id=links hidden></div>
  <script>
    const links = document.getElementById("links");
    const link = (name) => {
      const a = document.createElement("a");
      a.href = "https://example.com/" + name;
      a.target = "_blank";
      links.append(a);
      return a;
    };
    const open = (name) => window.open("https://example.com/" + name);
    const many = (n, f) => { for (let i = 0; i < n; ++i) f(i); };
    const steps = [
      () => { many(50, (i) => open("window-" + i)); },
      () => { many(50, (i) => link("link-" + i).click()); },
      () => { many(25, (i) => link("mixed-link-" + i).click()); many(25, (i) => open("mixed-" + i)); },
      () => { link("end").click(); open("end-window"); },
    ];
    let step = 0;
    const next = (event) => {
      if (!event.isTrusted || step >= steps.length) return;
      steps[step++]();
      fetch("/result", { method: "POST", body: String(step) });
    };
    addEventListener("click", next);
    addEventListener("keydown", next);
    addEventListener("load", () => {
      many(3, (i) => open("unasked-" + i));
      many(3, (i) => link("unasked-link-" + i).click());
      fetch("/ready");
    });
  </script>)";

class OneClickOneAddress : public Links {
 public:
  /// Opens the burst page of `server` in "l", whose new windows go where the URL opener's
  /// addresses go, and gives it its four actions: `keys` (xdotool's names) on the X server for
  /// the step `keyed`, a click for the others. Returns every address that went out once `last`
  /// has.
  std::vector<std::string> run(TestServer& server, const std::string& last, int keyed = -1,
                               const char* keys = "") {
    server.page("/burst", kBurstPage);
    open(server.url("/burst"), [](const url::Url& u) { testing::launched().push_back(u.href()); });
    EXPECT_TRUE(testing::iterate_until([&] { return server.asked("/ready"); }));
    for (int step = 1; step <= 4; ++step) {
      if (step == keyed) {
        press(keys);
      } else {
        testing::click_view("l", 200, 150);
      }
      EXPECT_TRUE(testing::iterate_until([&] { return server.posts("/result").size() == step; }))
          << "step " << step;
    }
    EXPECT_TRUE(testing::iterate_until([&] { return was_launched(last); })) << last;
    return testing::launched();
  }

  /// Gives "l" the keyboard focus and presses `keys` on the X server.
  void press(const char* keys) {
    WebKitWebView* view = testing::view_of("l");
    ASSERT_NE(view, nullptr);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_mapped(window); }));
    const std::string command =
        "xdotool windowfocus --sync " +
        std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) +
        " key --clearmodifiers " + keys;
    int status = -1;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command;
  }
};

// The agents server's own page may send the open request: each action of the user opens the
// first address its page asks for, and nothing before the first action.
TEST_F(OneClickOneAddress, InThePageThatMaySendTheOpenRequest) {
  TestServer server;
  ASSERT_TRUE(
      links::set_current_link(*app, config::kOpenCommand, *url::Url::parse(server.url("/"))).ok());
  EXPECT_EQ(
      run(server, "https://example.com/end", 2, "Return"),
      (std::vector<std::string>{"https://example.com/window-0", "https://example.com/link-0",
                                "https://example.com/mixed-link-0", "https://example.com/end"}));
}

// A page of another origin is refused the open request (its links go nowhere) and gets no
// more through window.open than the open request would have given.
TEST_F(OneClickOneAddress, InAPageThatIsRefusedTheOpenRequest) {
  TestServer server, agents;
  ASSERT_TRUE(
      links::set_current_link(*app, config::kOpenCommand, *url::Url::parse(agents.url("/"))).ok());
  // The third click's window.open calls come after its refused links: the first of them goes.
  EXPECT_EQ(run(server, "https://example.com/end-window"),
            (std::vector<std::string>{"https://example.com/window-0", "https://example.com/mixed-0",
                                      "https://example.com/end-window"}));
}

TEST_F(Links, FramesLoadInTheMainWindowWhileItsTopFrameStaysOnTheWeb) {
  TestServer server;
  // The two scripted frames report to their parent in no fixed order, so the page waits for both
  // messages and sorts them before posting. Only then does it click the mail link, which keeps the
  // frames' loading apart from the refused navigation.
  server.page("/p", R"(
    <iframe src="about:blank"></iframe>
    <iframe src="data:text/html,<script>parent.postMessage('data', '*')</script>"></iframe>
    <iframe srcdoc="<script>parent.postMessage('srcdoc', '*')</script>"></iframe>
    <a id=mail href="mailto:someone@example.com">mail</a>
    <script>
      const seen = [];
      addEventListener("message", (event) => {
        seen.push(event.data);
        if (seen.length !== 2) return;
        fetch("/result", { method: "POST", body: JSON.stringify(seen.sort()) });
        document.getElementById("mail").click();  // no target: the window itself would go
      });
    </script>)");
  std::vector<std::pair<std::string, bool>> asked;
  const NavigationFilter filter = links::main_window_filter(std::string(config::kAssetScheme));
  // Wraps the real filter to record each address with its verdict, and returns that verdict
  // unaltered so the window behaves as it would with the filter alone.
  open(server.url("/p"), {}, [&](const Navigation& to) {
    const bool allowed = filter(to);
    asked.emplace_back(to.url.href(), allowed);
    return allowed;
  });
  EXPECT_EQ(result(server), json({"data", "srcdoc"}));
  auto decided = [&](const std::string& prefix) {
    // rfind with position 0 matches only at the start, making this a prefix search. It finds the
    // first decision of that kind, or end() if the filter was not asked.
    return std::find_if(asked.begin(), asked.end(),
                        [&](const auto& a) { return a.first.rfind(prefix, 0) == 0; });
  };
  for (const char* frame : {"about:blank", "data:", "about:srcdoc"}) {
    const auto it = decided(frame);
    // The engine need not ask about these addresses, so a missing decision is accepted and only a
    // refusal fails. That the data and srcdoc frames loaded is already proved by their messages.
    if (it != asked.end()) {
      EXPECT_TRUE(it->second) << frame;
    }
  }

  ASSERT_TRUE(testing::iterate_until([&] { return decided("mailto:") != asked.end(); }));
  EXPECT_FALSE(decided("mailto:")->second);

  // navigate succeeds although the filter then turns the address down: the refusal shows only in
  // the later decision, so the test waits for that before it checks that the window has stayed on
  // the page.
  ASSERT_TRUE(app->navigate("l", *url::Url::parse("file:///etc/hostname")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return decided("file:") != asked.end(); }));
  EXPECT_FALSE(decided("file:")->second);
  EXPECT_EQ(*app->current_url("l"), server.url("/p"));
}

}  // namespace
}  // namespace qv::toolkit

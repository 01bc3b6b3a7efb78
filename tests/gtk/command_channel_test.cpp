// The command channel in the real engine: who may call, as judged by the document that sent
// the call, and how answers and faults come back to the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "test_server.h"
#include "toolkit/builder.h"

namespace qv::toolkit {
namespace {

using testing::TestServer;

/// An element that asks, on load, for a call of `command` with `args` (JSON) or a `kind` of
/// argument that JSON cannot carry.
std::string call_element(const std::string& id, const std::string& command,
                         const std::string& args = "null", const std::string& kind = "") {
  std::string html = "<i id='" + id + "' data-command='" + command + "' data-args='" + args + "'";
  if (!kind.empty()) html += " data-kind='" + kind + "'";
  return html + "></i>";
}

constexpr char kCallAll[] = R"(<script>
  addEventListener("load", () => {
    for (const el of document.querySelectorAll("[data-command]"))
      el.dispatchEvent(new Event("qv-call", { bubbles: true }));
  });
</script>)";

class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    testing::handled().clear();
  }
  void TearDown() override {
    if (app->has_window("c")) (void)app->destroy("c");
    for (const char* command :
         {"test.echo", "test.later", "test.silent", "test.dropped", "test.badjson"})
      (void)app->grant_command(command, {});
  }
  void grant(const std::string& origin) {
    for (const char* command :
         {"test.echo", "test.later", "test.silent", "test.dropped", "test.badjson"})
      ASSERT_TRUE(app->grant_command(command, {origin}).ok());
  }
  void open(const std::string& url) {
    ASSERT_TRUE(
        app->create_window(
               WindowSettings{.label = "c", .url = url, .title = "c", .inner_size = {320, 240}})
            .ok());
  }
  /// Waits for the outcomes posted to `server` by the elements `ids`: id -> outcome.
  static std::map<std::string, std::string> outcomes(const TestServer& server,
                                                     const std::vector<std::string>& ids) {
    std::map<std::string, std::string> found;
    testing::iterate_until([&] {
      found.clear();
      for (const auto& post : server.posts("/result")) {
        const auto space = post.find(' ');
        found[post.substr(0, space)] = post.substr(space + 1);
      }
      return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return found.count(id); });
    });
    return found;
  }

  std::shared_ptr<AppCore> app;
};

TEST_F(CommandChannel, APermittedPageIsServedAndNamedByItsOwnAddress) {
  TestServer server;
  server.page("/p", call_element("a", "test.echo", R"({"x":[1,"two"]})") + kCallAll);
  grant(server.origin());
  open(server.url("/p"));
  auto got = outcomes(server, {"a"});
  EXPECT_EQ(got["a"], R"(ok:{"x":[1,"two"]})");
  ASSERT_EQ(testing::handled().size(), 1u);
  EXPECT_EQ(testing::handled()[0].page, server.url("/p"));
}

TEST_F(CommandChannel, AnotherOriginInTheTopFrameIsRefused) {
  TestServer permitted, other;
  other.page("/p", call_element("a", "test.echo") + kCallAll);
  grant(permitted.origin());
  open(other.url("/p"));
  auto got = outcomes(other, {"a"});
  EXPECT_EQ(got["a"], "error:command test.echo is not allowed from " + other.origin());
  EXPECT_TRUE(testing::handled().empty());
}

// A frame of another origin inside a permitted page, and the page's own scripts, find no
// handler to post to (neither the commands' nor the one that tells of the user's presses) and
// cannot make the bridge call for them.
TEST_F(CommandChannel, NeitherAFrameNorThePageScriptsReachTheHandler) {
  TestServer top, framed;
  constexpr char kProbe[] = R"(<script>
    const handlers = (window.webkit && window.webkit.messageHandlers) || {};
    let parentDocument = "reachable";
    try { parent.document.dispatchEvent(new Event("probe")); } catch (e) { parentDocument = e.name; }
    fetch("/result", { method: "POST", body: "probe " + JSON.stringify({
      handler: typeof handlers.qv, input: typeof handlers["qv-input"],
      bridge: typeof window.__QV__, parentDocument }) });
    try { handlers.qv.postMessage({ command: "test.echo", args: null, page: "%TOP%" }); } catch (e) {}
  </script>)";
  std::string probe = kProbe;
  probe.replace(probe.find("%TOP%"), 5, top.url("/p"));
  framed.page("/frame", probe);
  top.page("/p", "<iframe src='" + framed.url("/frame") + "'></iframe>" + probe);
  grant(top.origin());
  open(top.url("/p"));

  auto in_frame = outcomes(framed, {"probe"});
  EXPECT_EQ(in_frame["probe"], R"({"handler":"undefined","input":"undefined","bridge":"undefined",)"
                               R"("parentDocument":"SecurityError"})");
  auto in_page = outcomes(top, {"probe"});
  EXPECT_EQ(in_page["probe"], R"({"handler":"undefined","input":"undefined","bridge":"undefined",)"
                              R"("parentDocument":"reachable"})");
  // A call that did reach the handler would be recorded before the page's own report, which
  // the frame's and the page's loads both precede; let a permitted call mark the end.
  top.page("/q", call_element("end", "test.echo") + kCallAll);
  ASSERT_TRUE(app->navigate("c", *url::Url::parse(top.url("/q"))).ok());
  outcomes(top, {"end"});
  ASSERT_EQ(testing::handled().size(), 1u);
  EXPECT_EQ(testing::handled()[0].page, top.url("/q"));
}

// While a load that the host started is pending, the view already names the next page, and
// the old page still runs. It calls test.echo and test.witness in turn, for ever; the witness
// is permitted to the old page in both cases, so its calls show when the old page was heard
// with the next page's address in the view.
class OldPageDuringLoad : public CommandChannel {
 protected:
  /// The echo calls handled while the view named the next page.
  std::vector<testing::HandledCall> echo_during_load(const std::string& echo_origin) {
    old_server.page("/old", R"(<i id=a data-commands="test.echo test.witness"></i><script>
      addEventListener("load", () =>
        document.getElementById("a").dispatchEvent(new Event("qv-loop", { bubbles: true })));
    </script>)");
    next_server.page("/slow", "<p>next</p>");
    next_server.hold("/slow");
    EXPECT_TRUE(app->grant_command("test.witness", {old_server.origin()}).ok());
    EXPECT_TRUE(app->grant_command("test.echo", {echo_origin}).ok());
    open(old_server.url("/old"));
    EXPECT_TRUE(testing::iterate_until([&] { return witnessed(old_server.url("/old")) > 0; }));
    EXPECT_TRUE(app->navigate("c", *url::Url::parse(next_server.url("/slow"))).ok());
    EXPECT_TRUE(testing::iterate_until([&] { return next_server.asked("/slow"); }));
    // Two witnesses heard during the load enclose an echo call sent during it.
    EXPECT_TRUE(testing::iterate_until([&] { return witnessed(next_server.url("/slow")) >= 2; }));
    std::vector<testing::HandledCall> echoes;
    for (const auto& h : testing::handled())
      if (h.command == "test.echo" && h.view == next_server.url("/slow")) echoes.push_back(h);
    next_server.release_all();
    return echoes;
  }
  void TearDown() override {
    (void)app->grant_command("test.witness", {});
    CommandChannel::TearDown();
  }
  std::size_t witnessed(const std::string& view) const {
    std::size_t n = 0;
    for (const auto& h : testing::handled())
      if (h.command == "test.witness" && h.view == view) {
        EXPECT_EQ(h.page, old_server.url("/old"));
        ++n;
      }
    return n;
  }
  TestServer old_server, next_server;
};

TEST_F(OldPageDuringLoad, IsRefusedWhenOnlyTheNextPageIsPermitted) {
  EXPECT_TRUE(echo_during_load(next_server.origin()).empty());
}

TEST_F(OldPageDuringLoad, IsServedAsItselfWhenItIsPermitted) {
  const auto echoes = echo_during_load(old_server.origin());
  ASSERT_FALSE(echoes.empty());
  for (const auto& echo : echoes) EXPECT_EQ(echo.page, old_server.url("/old"));
}

TEST_F(CommandChannel, AnswersAndFaultsReachThePage) {
  TestServer server;
  struct Case {
    std::string id, command, args, kind, outcome;
    bool reaches_handler;
  };
  const std::vector<Case> cases = {
      {"none", "test.echo", "", "none", "ok:null", true},
      {"later", "test.later", "null", "", R"(ok:["later",false])", true},
      {"silent", "test.silent", "null", "", "error:the command gave no answer", true},
      {"dropped", "test.dropped", "null", "", "error:the command gave no answer", true},
      {"badjson", "test.badjson", "null", "", "error:the command's answer is not JSON", true},
      {"bigint", "test.echo", "", "bigint",
       "error:the argument of test.echo cannot be sent as JSON", false},
      {"cycle", "test.echo", "", "cycle", "error:the argument of test.echo cannot be sent as JSON",
       false},
      {"function", "test.echo", "", "function", "", false},
      {"unknown", "test.nothing", "null", "",
       "error:command test.nothing is not allowed from " + server.origin(), false},
      {"after", "test.echo", "[1]", "", "ok:[1]", true},
  };
  std::string html;
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    html += call_element(c.id, c.command, c.args, c.kind);
    ids.push_back(c.id);
  }
  server.page("/p", html + kCallAll);
  grant(server.origin());
  open(server.url("/p"));
  auto got = outcomes(server, ids);
  for (const auto& c : cases) {
    if (c.kind == "function") {
      // Not even posted: the engine cannot copy a function out of the page.
      EXPECT_EQ(got[c.id].rfind("error:", 0), 0u) << got[c.id];
    } else {
      EXPECT_EQ(got[c.id], c.outcome) << c.id;
    }
  }
  // Those that reach a handler, and no other.
  std::vector<std::string> reached, expected;
  for (const auto& h : testing::handled()) reached.push_back(h.command + " " + h.args);
  for (const auto& c : cases)
    if (c.reaches_handler) expected.push_back(c.command + " " + (c.args.empty() ? "null" : c.args));
  std::sort(reached.begin(), reached.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reached, expected);
  EXPECT_FALSE(testing::second_answer_sent());
}

// A grant is judged at each call: taking it back refuses the next call of the same page.
TEST_F(CommandChannel, AGrantTakenBackRefusesTheNextCall) {
  TestServer server;
  server.page("/p", call_element("a", "test.echo") + kCallAll);
  grant(server.origin());
  open(server.url("/p"));
  EXPECT_EQ(outcomes(server, {"a"})["a"], "ok:null");
  ASSERT_TRUE(app->grant_command("test.echo", {}).ok());
  server.page("/q", call_element("b", "test.echo") + kCallAll);
  ASSERT_TRUE(app->navigate("c", *url::Url::parse(server.url("/q"))).ok());
  EXPECT_EQ(outcomes(server, {"b"})["b"],
            "error:command test.echo is not allowed from " + server.origin());
}

class Twice : public Service {
 public:
  os::Status init(ServiceContext& context) override {
    auto handler = [](const AppHandle&, const CommandCall&, CommandResponder) {};
    context.add_command("twice.same", handler);
    context.add_command("twice.same", handler);
    return os::ok_status();
  }
};

// The cards' buttons belong to the shell's own pages. An agents server's page (an origin granted
// the open request, as the current link's is) that makes such buttons and presses them, or
// calls their commands outright, is refused all three; nothing is done.
TEST_F(CommandChannel, TheCardsActionsAreTheShellsPagesOnly) {
  TestServer server;
  std::string page;
  for (const char* action : {"try-again", "copy-details", "open-log"})
    page += std::string("<button data-action='") + action + "'>" + action + "</button>";
  page += call_element("t", "card.try_again") + call_element("c", "card.copy_details") +
          call_element("l", "card.open_log") + call_element("end", "test.echo");
  page += R"(<script>
    addEventListener("load", () => {
      for (const button of document.querySelectorAll("button")) button.click();
      for (const el of document.querySelectorAll("[data-command]"))
        el.dispatchEvent(new Event("qv-call", { bubbles: true }));
    });
  </script>)";
  server.page("/p", page);
  grant(server.origin());
  ASSERT_TRUE(app->grant_command(config::kOpenCommand, {server.origin()}).ok());
  testing::card_actions_done().clear();
  // A card on record for the window, so that a call let through would do something.
  testing::card_board().record("c", {{"T", "B"}, std::nullopt, nullptr});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "before", -1);
  open(server.url("/p"));

  // The calls are judged in the order they were sent: the button presses first.
  auto got = outcomes(server, {"t", "c", "l", "end"});
  for (const auto& [id, command] : std::map<std::string, std::string>{
           {"t", "card.try_again"}, {"c", "card.copy_details"}, {"l", "card.open_log"}})
    EXPECT_EQ(got[id], "error:command " + command + " is not allowed from " + server.origin());
  EXPECT_EQ(got["end"], "ok:null");
  EXPECT_TRUE(testing::card_actions_done().empty());
  const std::unique_ptr<char, decltype(&g_free)> text(gtk_clipboard_wait_for_text(clipboard),
                                                      g_free);
  EXPECT_STREQ(text.get(), "before");
  (void)app->grant_command(config::kOpenCommand, {});
  testing::card_board().forget("c");
}

TEST(CommandChannelBuild, ACommandAddedTwiceFailsTheBuild) {
  ASSERT_TRUE(testing::shared_app());  // the display and WebKit are set up
  AppConfig config = config::build_configuration().app;
  config.asset_scheme = "loomery-twice";  // the default context keeps the first scheme's handler
  auto built = Builder().service(std::make_unique<Twice>()).build(std::move(config));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "the command \"twice.same\" is added twice");
}

}  // namespace
}  // namespace qv::toolkit

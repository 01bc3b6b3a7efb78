// The supervisor's contract, the same on both systems (see supervisor_fixture.h). What only
// one system has is in supervisor_posix_test.cpp (shell scripts: signals, what a server leaves
// behind, start errors) and tests/windows/supervisor_win32_test.cpp.
#include <algorithm>
#include <string>

#include "shell/agents_script.h"
#include "supervision/supervisor_fixture.h"

namespace qv::supervision {
namespace {

struct ExitCase {
  const char* what;
  std::string commands;
  std::string window;
  json notice;
};

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
const ExitCase kCrash = {"an access violation", "out http://127.0.0.1:9/\nexit 3221225477",
                         "main", notice("Loomery stopped", exited("exit code: 0xc0000005"))};
#else
const ExitCase kCrash = {"killed by a signal", "out http://127.0.0.1:9/\nsignal 11", "main",
                         notice("Loomery stopped", exited("signal: 11 (SIGSEGV)"))};
#endif
// -------------------------------------------------------------------------------------------

const std::string kAlreadyRunning =
    "Another Loomery (in a terminal or another app) holds this computer's agents. Stop it "
    "(Ctrl+C in its terminal), then open this app again.";

TEST_F(Supervisor, NodeNotFound) {
  start(dir_.path() / "missing.js", std::nullopt);  // the script is not even looked at
  pump_until_done();
  json expected = notice("Node.js was not found",
                         "Loomery runs on Node.js 20 or newer. Install it, then open Loomery again.");
  expected["link"] = {{"label", "Download Node.js"}, {"url", "https://nodejs.org/en/download"}};
  EXPECT_EQ(notices(), (decltype(notices()){{"loading", expected}}));
  EXPECT_EQ(starts(), 0);
}

TEST_F(Supervisor, TheScriptMustBeARegularFile) {
  fs::create_directory(dir_.path() / "folder");
  for (const fs::path& path : {dir_.path() / "missing.js", dir_.path() / "folder"}) {
    reset_app();
    start(path, runtime_);
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){
                             {"loading", notice("The Loomery file is missing from this app",
                                                "Expected it at " + process::native_text(path) +
                                                    ". Reinstall Loomery.")}}));
  }
}

TEST_F(Supervisor, ExitNotices) {
  std::string long_tail = "err already running";
  for (int i = 0; i < 39; ++i) long_tail += "\nerr " + std::string(500, '0');
  const ExitCase cases[] = {
      {"stopped after its link", "out http://127.0.0.1:9/\nerr one\nerr two\nexit 1", "main",
       notice("Loomery stopped", exited("exit code: 1"), "one\ntwo")},
      {"could not start", "err boom\nexit 1", "loading",
       notice("Loomery could not start", exited("exit code: 1"), "boom")},
      {"exit code 0 without a link", "exit 0", "loading",
       notice("Loomery could not start", exited("exit code: 0"))},
      kCrash,
      {"the marker with a failing exit",
       "out http://127.0.0.1:9/\nout now runs in the background\nexit 3", "main",
       notice("Loomery stopped", exited("exit code: 3"))},
      {"already running", "err Error: Loomery is already running.\nexit 1", "loading",
       notice("Loomery is already running", kAlreadyRunning)},
      {"already running, at the top of a tail longer than a log may be", long_tail + "\nexit 1",
       "loading", notice("Loomery is already running", kAlreadyRunning)},
      {"the words on standard output count for nothing", "out already running\nexit 1",
       "loading", notice("Loomery could not start", exited("exit code: 1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_app();
    start(c.commands);
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){{c.window, c.notice}}));
  }
}

TEST_F(Supervisor, TheChildRunsAsTheAgentsServer) {
  const fs::path agents = script("to-err\nenv PATH\nenvcount PATH\ncwd\nargs\nexit 1");
  start(agents, runtime_);
  pump_until_done();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].second["log"], runtime_.search_path + "\nenvcount 1\n" +
                                            process::native_text(dir_.path()) + "\n" +
                                            process::native_text(agents) + "|--no-open");
}

TEST_F(Supervisor, ALinkThenAnExitAtOnceShowsTheNoticeInTheMainWindow) {
  start("out http://127.0.0.1:9/x\nexit 1");
  wait_then_run_tasks();  // both tasks wait in the queue: the main window's first
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"main"});
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].first, "main");
  EXPECT_EQ(app_->calls.back(), "show main");
}

TEST_F(Supervisor, SettledKeepsTheWindowAndSaysNothing) {
  start(counted_link() + "\nerr now runs in the background\nexit 0");
  pump_until_done();
  EXPECT_EQ(starts(), 1);  // the marker counts only on standard output
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(app_->calls, (std::vector<std::string>{"create main", "destroy loading"}));
  EXPECT_EQ(app_->created.back().url, "http://127.0.0.1:9/1");
}

TEST_F(Supervisor, FourHandOversInARowEndWithANotice) {
  start(counted_link() + "\nout now runs in the background\nexit 0");
  pump_until_done();
  EXPECT_EQ(starts(), 4);
  EXPECT_EQ(app_->created.back().url, "http://127.0.0.1:9/1");
  const std::vector<std::string> expected{
      "create main", "destroy loading", "navigate main http://127.0.0.1:9/2",
      "navigate main http://127.0.0.1:9/3", "navigate main http://127.0.0.1:9/4"};
  ASSERT_GE(app_->calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(app_->calls.begin(), app_->calls.begin() + 5), expected);
  EXPECT_EQ(notices(), (decltype(notices()){
                           {"main", notice("Loomery could not be opened",
                                           "The Loomery kept handing over without a link to "
                                           "open. Quit and open the app again.")}}));
}

TEST_F(Supervisor, ThreeHandOversThenARunningServer) {
  start(counted_link() + "\nbelow 4 out now runs in the background\nbelow 4 exit 0\nhang");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return !app_->calls.empty() && app_->calls.back() == "navigate main http://127.0.0.1:9/4";
  }));
  EXPECT_EQ(app_->created.size(), 2u);  // loading, then main once
  // Each link was announced before the window was pointed at it.
  ASSERT_EQ(announced_.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    const std::string link = "http://127.0.0.1:9/" + std::to_string(n);
    EXPECT_EQ(announced_[n - 1].first, link);
    const std::string loaded = n == 1 ? "create main" : "navigate main " + link;
    const auto at = std::find(app_->calls.begin(), app_->calls.end(), loaded);
    ASSERT_NE(at, app_->calls.end()) << loaded;
    EXPECT_LE(announced_[n - 1].second, static_cast<std::size_t>(at - app_->calls.begin()))
        << loaded;
  }
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(notices().empty());
}

// The shell's grants follow the server: each link lets its own origin in, and each server's
// end takes that away before anything else is shown, so that whatever listens next at a
// stopped server's address gets neither the open request nor notifications.
TEST_F(Supervisor, AnEndedServersOriginLosesItsGrantsAndTheNextLinkGrantsItsOwn) {
  on_link_ = shell::grant_link_origin;
  on_link_end_ = shell::withdraw_link_origin;
  // The first start hands over; the second stops after its link.
  start("count " + process::native_text(dir_.path() / "count") +
        "\nout http://127.0.0.1:900$n/\nbelow 2 out now runs in the background\nbelow 2 exit 0"
        "\nsleep 500\nexit 1");
  pump_until_done();
  EXPECT_EQ(starts(), 2);
  std::vector<std::string> seen;
  for (const auto& call : app_->calls)
    if (call.rfind("grant ", 0) == 0 || call.rfind("notify", 0) == 0 ||
        call.rfind("end ", 0) == 0 || call.rfind("reopen ", 0) == 0 ||
        call.rfind("navigate main http:", 0) == 0 || call == "show main")
      seen.push_back(call);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "reopen http://127.0.0.1:9001", "grant opener.open http://127.0.0.1:9001",
                      "notify http://127.0.0.1:9001",
                      // the hand-over ended the first: no window shows its pages any more
                      "grant opener.open", "notify", "end http://127.0.0.1:9001",
                      "reopen http://127.0.0.1:9002", "grant opener.open http://127.0.0.1:9002",
                      "notify http://127.0.0.1:9002", "navigate main http://127.0.0.1:9002/",
                      "grant opener.open", "notify", "end http://127.0.0.1:9002",  // it stopped
                      "show main"}));  // with its Notice
  EXPECT_TRUE(app_->grants["opener.open"].empty());
  ASSERT_EQ(ended_.size(), 2u);
  EXPECT_EQ(ended_[0].first, "http://127.0.0.1:9001/");
  EXPECT_EQ(ended_[1].first, "http://127.0.0.1:9002/");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].second["title"], "Loomery stopped");
}

// A server that runs on keeps what its link gave; a start that never announced a link has no
// end to tell.
TEST_F(Supervisor, NoEndIsToldForARunningServerOrOneWithoutALink) {
  start(counted_link() + "\nhang");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return app_->has_window("main");
  }));
  EXPECT_EQ(announced_.size(), 1u);
  EXPECT_TRUE(ended_.empty());
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(ended_.empty());  // the application is quitting: nothing is left to take back

  state_ = std::make_shared<SupervisionState>();
  start("err boom\nexit 1");
  pump_until_done();
  EXPECT_TRUE(ended_.empty());
}

TEST_F(Supervisor, AHandOverWithoutAMainWindowOpensItAgain) {
  start(counted_link() + "\nbelow 2 out now runs in the background\nbelow 2 exit 0\nhang");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    if (app_->has_window("main") && app_->created.back().url == "http://127.0.0.1:9/1")
      (void)app_->destroy("main");  // the user closed it meanwhile
    return app_->created.back().url == "http://127.0.0.1:9/2";
  }));
  stop_agents_server(*state_);
  pump_until_done();
}

TEST_F(Supervisor, ShutDownWhileReadingShowsNothing) {
  start("hang");
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(state_->child_lock);
    return state_->child.has_value();
  }));
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(app_->calls.empty());
}

TEST_F(Supervisor, ShutDownAfterTheExitShowsNothing) {
  stop_agents_server(*state_);  // an empty slot: returns at once, but the flag is set
  EXPECT_TRUE(state_->stopping);
  start("err boom\nexit 1");
  pump_until_done();
  EXPECT_TRUE(app_->calls.empty());
}


// Try again's rule: runs one at a time, each from the beginning, none once the shell ends.
TEST_F(Supervisor, RunsGoOneAtATimeEachFromTheBeginning) {
  std::atomic<int> looked{0};
  std::optional<NodeRuntime> found;  // nothing at first: Node.js is missing
  const RunSetup setup = run_setup(script(counted_link() + "\nhang"), [&] {
    ++looked;
    return found;
  });

  ASSERT_EQ(start_run(app_, setup, state_), RunStart::Started);
  pump_until_notices(1);
  EXPECT_EQ(looked.load(), 1);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].second["title"], "Node.js was not found");
  // The card is on record for the window it landed in, for its actions.
  ASSERT_NE(board_->last("loading"), nullptr);
  EXPECT_EQ(board_->last("loading")->notice.title, "Node.js was not found");
  {
    std::lock_guard<std::mutex> lock(state_->runtime_lock);
    EXPECT_FALSE(state_->runtime);
  }

  // Node.js is there now. Three presses in a row: one run, one server.
  found = runtime_;
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Started);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return app_->has_window("main");
  }));
  EXPECT_EQ(looked.load(), 2);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);  // the server runs
  {
    std::lock_guard<std::mutex> lock(state_->runtime_lock);
    EXPECT_EQ(state_->runtime, runtime_.path);
  }

  // Once the shell ends, nothing starts again.
  stop_agents_server(*state_);
  pump_until_idle();
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Stopping);
  EXPECT_EQ(starts(), 1);
}

// A run started again while "main" exists (its card was in "main") loads its link there.
TEST_F(Supervisor, ALinkOfALaterRunLoadsIntoMain) {
  const RunSetup setup = run_setup(script(counted_link() + "\nbelow 2 exit 1\nhang"),
                                   [this] { return std::optional(runtime_); });
  ASSERT_EQ(start_run(app_, setup, state_), RunStart::Started);
  pump_until_notices(1);
  ASSERT_TRUE(app_->has_window("main"));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0], (std::pair<std::string, json>{
                              "main", notice("Loomery stopped", exited("exit code: 1"))}));

  app_->calls.clear();
  ASSERT_EQ(start_run(app_, setup, state_), RunStart::Started);
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return std::count(app_->calls.begin(), app_->calls.end(),
                      "navigate main http://127.0.0.1:9/2") == 1;
  }));
  EXPECT_EQ(std::count_if(app_->calls.begin(), app_->calls.end(),
                          [](const std::string& call) { return call.rfind("create", 0) == 0; }),
            0);
}

}  // namespace
}  // namespace qv::supervision


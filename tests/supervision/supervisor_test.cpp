// The supervisor's contract, the same on both systems (see supervisor_fixture.h). What only
// one system has is in supervisor_posix_test.cpp (shell scripts: signals, what a server leaves
// behind, start errors) and tests/windows/supervisor_win32_test.cpp.
#include <algorithm>
#include <string>

#include "supervision/supervisor_fixture.h"

namespace qv::supervision {
namespace {

using Told = std::vector<std::string>;

struct ExitCase {
  const char* what;
  std::string commands;
  bool after_link;  // announced http://127.0.0.1:9/ first
  json notice;
};

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
const ExitCase kCrash = {"an access violation", "out http://127.0.0.1:9/\nexit 3221225477", true,
                         notice("Loomery stopped", exited("exit code: 0xc0000005"))};
#else
const ExitCase kCrash = {"killed by a signal", "out http://127.0.0.1:9/\nsignal 11", true,
                         notice("Loomery stopped", exited("signal: 11 (SIGSEGV)"))};
#endif
// -------------------------------------------------------------------------------------------

const std::string kAlreadyRunning =
    "Another Loomery (in a terminal or another app) holds this computer's agents. Stop it "
    "(Ctrl+C in its terminal), then open this app again.";

TEST_F(Supervisor, NodeNotFound) {
  start(dir_.path() / "missing.js", std::nullopt);  // the script is not even looked at
  pump_until_done();
  json expected =
      notice("Node.js was not found",
             "Loomery runs on Node.js 20 or newer. Install it, then open Loomery again.");
  expected["link"] = {{"label", "Download Node.js"}, {"url", "https://nodejs.org/en/download"}};
  EXPECT_EQ(notices(), std::vector<json>{expected});
  EXPECT_EQ(told_, Told{"finished Node.js was not found"});
  EXPECT_EQ(starts(), 0);
}

TEST_F(Supervisor, TheScriptMustBeARegularFile) {
  fs::create_directory(dir_.path() / "folder");
  for (const fs::path& path : {dir_.path() / "missing.js", dir_.path() / "folder"}) {
    reset();
    start(path, runtime_);
    pump_until_done();
    EXPECT_EQ(notices(), std::vector<json>{notice("The Loomery file is missing from this app",
                                                  "Expected it at " + process::native_text(path) +
                                                      ". Reinstall Loomery.")});
  }
}

TEST_F(Supervisor, ExitNotices) {
  std::string long_tail = "err already running";
  for (int i = 0; i < 39; ++i) long_tail += "\nerr " + std::string(500, '0');
  const ExitCase cases[] = {
      {"stopped after its link", "out http://127.0.0.1:9/\nerr one\nerr two\nexit 1", true,
       notice("Loomery stopped", exited("exit code: 1"), "one\ntwo")},
      {"could not start", "err boom\nexit 1", false,
       notice("Loomery could not start", exited("exit code: 1"), "boom")},
      {"exit code 0 without a link", "exit 0", false,
       notice("Loomery could not start", exited("exit code: 0"))},
      kCrash,
      {"the marker with a failing exit",
       "out http://127.0.0.1:9/\nout now runs in the background\nexit 3", true,
       notice("Loomery stopped", exited("exit code: 3"))},
      {"already running", "err Error: Loomery is already running.\nexit 1", false,
       notice("Loomery is already running", kAlreadyRunning)},
      {"already running, at the top of a tail longer than a log may be", long_tail + "\nexit 1",
       false, notice("Loomery is already running", kAlreadyRunning)},
      {"the words on standard output count for nothing", "out already running\nexit 1", false,
       notice("Loomery could not start", exited("exit code: 1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    start(c.commands);
    pump_until_done();
    EXPECT_EQ(notices(), std::vector<json>{c.notice});
    Told expected;
    if (c.after_link) expected = {"link http://127.0.0.1:9/", "ended http://127.0.0.1:9/"};
    expected.push_back("finished " + c.notice["title"].get<std::string>());
    EXPECT_EQ(told_, expected);
  }
}

TEST_F(Supervisor, TheChildRunsAsTheAgentsServer) {
  const fs::path agents = script("to-err\nenv PATH\nenvcount PATH\ncwd\nargs\nexit 1");
  start(agents, runtime_);
  pump_until_done();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["log"], runtime_.search_path + "\nenvcount 1\n" +
                                     process::native_text(dir_.path()) + "\n" +
                                     process::native_text(agents) + "|--no-open");
}

// Each report is a task of its own, queued in the order the run made it, whether or not the
// loop ran meanwhile: a Notice raised just after a link comes behind it.
TEST_F(Supervisor, ALinkThenAnExitAtOnceAreThreeTasksInOrder) {
  start("out http://127.0.0.1:9/x\nexit 1");
  EXPECT_TRUE(wait_until([&] { return !state_->run_going && app_->pending_tasks() == 3; }))
      << app_->pending_tasks() << " tasks";
  EXPECT_EQ(app_->run_tasks(), 3);
  EXPECT_EQ(told_, (Told{"link http://127.0.0.1:9/x", "ended http://127.0.0.1:9/x",
                         "finished Loomery stopped"}));
}

TEST_F(Supervisor, SettledSaysNothing) {
  start(counted_link() + "\nerr now runs in the background\nexit 0");
  pump_until_done();
  EXPECT_EQ(starts(), 1);  // the marker counts only on standard output
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(told_, (Told{"link http://127.0.0.1:9/1", "ended http://127.0.0.1:9/1", "finished"}));
}

// Each server's end is told after its link and before the next start's link, once.
TEST_F(Supervisor, FourHandOversInARowEndWithANotice) {
  start(counted_link() + "\nout now runs in the background\nexit 0");
  pump_until_done();
  EXPECT_EQ(starts(), 4);
  Told expected;
  for (int n = 1; n <= 4; ++n) {
    const std::string link = "http://127.0.0.1:9/" + std::to_string(n);
    expected.push_back("link " + link);
    expected.push_back("ended " + link);
  }
  expected.push_back("finished Loomery could not be opened");
  EXPECT_EQ(told_, expected);
  EXPECT_EQ(notices(), std::vector<json>{notice("Loomery could not be opened",
                                                "The Loomery kept handing over without a link to "
                                                "open. Quit and open the app again.")});
}

TEST_F(Supervisor, ThreeHandOversThenARunningServer) {
  start(counted_link() + "\nbelow 4 out now runs in the background\nbelow 4 exit 0\nhang");
  pump_until_told("link http://127.0.0.1:9/4");
  EXPECT_EQ(told_, (Told{"link http://127.0.0.1:9/1", "ended http://127.0.0.1:9/1",
                         "link http://127.0.0.1:9/2", "ended http://127.0.0.1:9/2",
                         "link http://127.0.0.1:9/3", "ended http://127.0.0.1:9/3",
                         "link http://127.0.0.1:9/4"}));
  // The application ends: a server still running has no end to tell, and the run nothing to
  // show.
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_EQ(told_.back(), "finished");
  EXPECT_EQ(told_.size(), 8u);
  EXPECT_TRUE(notices().empty());
}

// A start that never announced a link has no end to tell.
TEST_F(Supervisor, NoEndIsToldForAStartWithoutALink) {
  start("err boom\nexit 1");
  pump_until_done();
  EXPECT_EQ(told_, Told{"finished Loomery could not start"});
}

TEST_F(Supervisor, ShutDownWhileReadingShowsNothing) {
  start("hang");
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(state_->child_lock);
    return state_->child.has_value();
  }));
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_EQ(told_, Told{"finished"});
}

// Where nothing is to be asked (Windows, or a setup without a plan), a run goes on as before,
// and Copy details has no line about the login environment.
TEST_F(Supervisor, WithNothingToAskCopyDetailsSaysNothingOfTheLoginEnvironment) {
  EXPECT_EQ(login_details_line(*state_), "");  // before any run
  start("err boom\nexit 1");
  pump_until_done();
  EXPECT_EQ(notices(),
            std::vector<json>{notice("Loomery could not start", exited("exit code: 1"), "boom")});
  EXPECT_EQ(login_details_line(*state_), "");
  std::lock_guard<std::mutex> lock(state_->login_lock);
  ASSERT_TRUE(state_->login);
  EXPECT_EQ(state_->login->outcome.result, LoginResult::NotNeeded);
}

TEST_F(Supervisor, NothingStartsOnceStopping) {
  stop_agents_server(*state_);  // an empty slot: returns at once, but the flag is set
  EXPECT_TRUE(state_->stopping);
  EXPECT_EQ(
      start_run(app_, run_setup(script("err boom\nexit 1"), [this](auto) { return runtime_; }),
                state_),
      RunStart::Stopping);
  app_->run_tasks();
  EXPECT_TRUE(told_.empty());
  EXPECT_EQ(starts(), 0);
}

// Try again's rule: runs one at a time, each from the beginning, none once the shell ends.
TEST_F(Supervisor, RunsGoOneAtATimeEachFromTheBeginning) {
  std::atomic<int> looked{0};
  std::optional<NodeRuntime> found;  // nothing at first: Node.js is missing
  const RunSetup setup = run_setup(script(counted_link() + "\nhang"), [&](auto) {
    ++looked;
    return found;
  });

  start(setup);
  pump_until_done();
  EXPECT_EQ(looked.load(), 1);
  EXPECT_EQ(told_, Told{"finished Node.js was not found"});
  {
    std::lock_guard<std::mutex> lock(state_->runtime_lock);
    EXPECT_FALSE(state_->runtime);
  }

  // Node.js is there now. Three presses in a row: one run, one server.
  found = runtime_;
  start(setup);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);
  pump_until_told("link http://127.0.0.1:9/1");
  EXPECT_EQ(looked.load(), 2);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Busy);  // the server runs
  {
    std::lock_guard<std::mutex> lock(state_->runtime_lock);
    EXPECT_EQ(state_->runtime, runtime_.path);
  }

  // Once the shell ends, nothing starts again.
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_EQ(start_run(app_, setup, state_), RunStart::Stopping);
  EXPECT_EQ(starts(), 1);
}

// A run started again after one whose server stopped: a fresh budget, its own link and end.
TEST_F(Supervisor, ALaterRunAnnouncesItsOwnLink) {
  const RunSetup setup = run_setup(script(counted_link() + "\nbelow 2 exit 1\nhang"),
                                   [this](auto) { return std::optional(runtime_); });
  start(setup);
  pump_until_done();
  EXPECT_EQ(notices(), std::vector<json>{notice("Loomery stopped", exited("exit code: 1"))});

  start(setup);
  pump_until_told("link http://127.0.0.1:9/2");
  EXPECT_EQ(told_, (Told{"link http://127.0.0.1:9/1", "ended http://127.0.0.1:9/1",
                         "finished Loomery stopped", "link http://127.0.0.1:9/2"}));
}

}  // namespace
}  // namespace qv::supervision

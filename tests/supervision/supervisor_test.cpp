// The supervisor with real children and the recording fake. The "runtime" is /bin/sh, so an
// agents script is a shell script started as `node <script> --no-open`. The test thread plays
// the event loop: it alone runs the fake's tasks, and the fake refuses window calls from any
// other thread.
#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/agents_script.h"
#include "shell/app_windows.h"
#include "support/fake_application.h"
#include "supervision/supervisor.h"

namespace qv::supervision {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const url::Url kLoadingPage = *url::Url::parse("loomery://localhost/index.html");

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Notices shown, as (window, JSON) pairs, read back from the recorded navigations.
std::vector<std::pair<std::string, json>> notices_in(const std::vector<std::string>& calls) {
  std::vector<std::pair<std::string, json>> found;
  for (const auto& call : calls) {
    const auto marker = call.find("#error=");
    if (call.rfind("navigate ", 0) != 0 || marker == std::string::npos) continue;
    const std::string label = call.substr(9, call.find(' ', 9) - 9);
    found.emplace_back(label, json::parse(percent_decode(call.substr(marker + 7))));
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.at(close + 2) == 'Z');
}

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-supervisor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    fs::create_symlink("/bin/sh", dir_ / "bin" / "node");
    runtime_ = NodeRuntime{dir_ / "bin" / "node", (dir_ / "bin").string() + ":/usr/bin:/bin"};
    // The child's working folder is HOME: one of the test's own.
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", dir_.c_str(), 1);
    app_->self = app_;
    ASSERT_TRUE(app_->create_window(shell::loading_window_settings()).ok());
    app_->calls.clear();
  }
  void TearDown() override {
    if (thread_.joinable()) {
      stop_agents_server(*state_);
      pump_until_done();
    }
    fs::remove_all(dir_);
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }

  fs::path script(const std::string& body) {
    const fs::path file = dir_ / "agents.sh";
    std::ofstream(file) << body << "\n";
    return file;
  }

  void start(const fs::path& agents_script, std::optional<NodeRuntime> runtime) {
    const auto loop_thread = std::this_thread::get_id();
    thread_ = std::thread([this, agents_script, runtime, loop_thread] {
      run_supervisor(app_, kLoadingPage, agents_script, state_, shell::open_main_window,
                     [runtime] { return runtime; },
                     [this, loop_thread](const toolkit::AppHandle& app, const url::Url& link) {
                       // Told before the window loads the link, on the loop's thread.
                       EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                       announced_.push_back({link.href(), app_->calls.size()});
                       if (on_link_) on_link_(app, link);
                     },
                     [this, loop_thread](const toolkit::AppHandle& app, const url::Url& link) {
                       EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                       ended_.push_back({link.href(), app_->calls.size()});
                       if (on_link_end_) on_link_end_(app, link);
                     });
      done_ = true;
    });
  }
  void start(const std::string& body) { start(script(body), runtime_); }

  // Runs the loop's tasks until the supervisor has ended and nothing is left to run.
  void pump_until_done() {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return done_.load() && app_->pending_tasks() == 0;
    }));
    thread_.join();
  }
  // Lets the supervisor run on its own, then runs what it posted, in order.
  void wait_then_run_tasks() {
    EXPECT_TRUE(wait_until([&] { return done_.load(); }));
    thread_.join();
    app_->run_tasks();
  }

  std::vector<std::pair<std::string, json>> notices() const { return notices_in(app_->calls); }
  int starts() const {
    std::ifstream count(dir_ / "count");
    int n = 0;
    count >> n;
    return n;
  }
  // Script lines that count the starts and announce a link of their own for each.
  std::string counted_link() const {
    const std::string count = (dir_ / "count").string();
    return "n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 )); echo $n > " + count +
           "; echo http://127.0.0.1:9/$n";
  }

  fs::path dir_;
  std::optional<std::string> home_;
  NodeRuntime runtime_;
  std::shared_ptr<testing::FakeApplication> app_ = std::make_shared<testing::FakeApplication>();
  /// Links announced to the shell, with how many window calls had been made by then.
  std::vector<std::pair<std::string, std::size_t>> announced_;
  /// Links whose server the shell was told has ended, the same way.
  std::vector<std::pair<std::string, std::size_t>> ended_;
  /// What the shell does when told of a link and of its end, if anything.
  LinkObserver on_link_;
  LinkEndObserver on_link_end_;
  SharedSupervisionState state_ = std::make_shared<SupervisionState>();
  std::thread thread_;
  std::atomic<bool> done_{false};
};

json notice(std::string title, std::string body, std::optional<std::string> log = std::nullopt) {
  json n{{"title", std::move(title)}, {"body", std::move(body)}};
  if (log) n["log"] = *log;
  return n;
}

std::string exited(const std::string& status) {
  return "The Loomery exited (" + status + "). Quit and open the app again to restart it.";
}

TEST_F(Supervisor, NodeNotFound) {
  start(dir_ / "missing.js", std::nullopt);  // the script is not even looked at
  pump_until_done();
  json expected = notice("Node.js was not found",
                         "Loomery runs on Node.js 20 or newer. Install it, then open Loomery again.");
  expected["link"] = {{"label", "Download Node.js"}, {"url", "https://nodejs.org/en/download"}};
  EXPECT_EQ(notices(), (decltype(notices()){{"loading", expected}}));
  EXPECT_EQ(starts(), 0);
}

TEST_F(Supervisor, TheScriptMustBeARegularFile) {
  for (const fs::path& path : {dir_ / "missing.js", dir_ / "bin"}) {
    app_->calls.clear();
    done_ = false;
    start(path, runtime_);
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){
                             {"loading", notice("The Loomery file is missing from this app",
                                                "Expected it at " + path.string() + ". Reinstall Loomery.")}}));
  }
}

// QV_AGENTS_SCRIPT relative to the launch folder, while the child runs in HOME: the file
// checked is the file Node.js is given, and a name with a leading "-" is no option.
TEST_F(Supervisor, ARelativeAgentsScriptIsTheFileChecked) {
  const fs::path launch = dir_ / "launch";
  fs::create_directories(launch);
  for (const char* name : {"agents.sh", "-x.sh"})
    std::ofstream(launch / name) << "printf '%s\\n' \"$0\" >&2; exit 1\n";
  struct InLaunchFolder {
    fs::path before = fs::current_path();
    explicit InLaunchFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InLaunchFolder() { fs::current_path(before); }
  } in_launch(launch);
  const struct {
    const char* value;
    json notice;
  } cases[] = {
      {"agents.sh", notice("Loomery could not start", exited("exit code: 1"),
                           (launch / "agents.sh").string())},
      {"-x.sh", notice("Loomery could not start", exited("exit code: 1"),
                       (launch / "-x.sh").string())},
      {"missing.js", notice("The Loomery file is missing from this app",
                            "Expected it at " + (launch / "missing.js").string() +
                                ". Reinstall Loomery.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("QV_AGENTS_SCRIPT", c.value, 1);
    auto located = shell::locate_agents_script(std::filesystem::path("/opt/quorvane"));
    ::unsetenv("QV_AGENTS_SCRIPT");
    ASSERT_TRUE(located.ok());
    app_->calls.clear();
    done_ = false;
    start(*located, runtime_);
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){{"loading", c.notice}}));
  }
}

TEST_F(Supervisor, ExitNotices) {
  const struct {
    const char* what;
    std::string body;
    std::string window;
    json notice;
  } cases[] = {
      {"stopped after its link", "echo http://127.0.0.1:9/; echo one >&2; echo two >&2; exit 1", "main",
       notice("Loomery stopped", exited("exit code: 1"), "one\ntwo")},
      {"could not start", "echo boom >&2; exit 1", "loading",
       notice("Loomery could not start", exited("exit code: 1"), "boom")},
      {"exit code 0 without a link", "exit 0", "loading",
       notice("Loomery could not start", exited("exit code: 0"))},
      {"killed by a signal", "echo http://127.0.0.1:9/; kill -SEGV $$", "main",
       notice("Loomery stopped", exited("signal: 11 (SIGSEGV)"))},
      {"the marker with a failing exit", "echo http://127.0.0.1:9/; echo now runs in the background; exit 3",
       "main", notice("Loomery stopped", exited("exit code: 3"))},
      {"already running", "echo 'Error: Loomery is already running.' >&2; exit 1", "loading",
       notice("Loomery is already running",
              "Another Loomery (in a terminal or another app) holds this computer's agents. Stop "
              "it (Ctrl+C in its terminal), then open this app again.")},
      {"already running, at the top of a tail longer than a log may be",
       "echo 'already running' >&2; i=0; while [ $i -lt 39 ]; do printf '%0500d\\n' 0 >&2; "
       "i=$((i+1)); done; exit 1",
       "loading",
       notice("Loomery is already running",
              "Another Loomery (in a terminal or another app) holds this computer's agents. Stop "
              "it (Ctrl+C in its terminal), then open this app again.")},
      {"the words on standard output count for nothing", "echo already running; exit 1", "loading",
       notice("Loomery could not start", exited("exit code: 1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_ = std::make_shared<testing::FakeApplication>();
    ASSERT_TRUE(app_->create_window(shell::loading_window_settings()).ok());
    done_ = false;
    start(c.body);
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){{c.window, c.notice}}));
  }
}

TEST_F(Supervisor, StartFailuresNameTheRealError) {
  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "not a program";
  const struct {
    fs::path runtime;
    std::string error;
  } cases[] = {
      {dir_ / "none", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    app_->calls.clear();
    done_ = false;
    start(script("exit 0"), NodeRuntime{c.runtime, "/bin"});
    pump_until_done();
    EXPECT_EQ(notices(), (decltype(notices()){
                             {"loading", notice("Loomery could not start",
                                                exited("could not start " + c.runtime.string() +
                                                       ": " + c.error))}}));
  }
}

TEST_F(Supervisor, TheChildRunsAsTheAgentsServer) {
  start(script("printf '%s|%s|%s\\n' \"$PATH\" \"$(pwd)\" \"$*\" >&2; exit 1"), runtime_);
  pump_until_done();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].second["log"], runtime_.search_path + "|" + dir_.string() + "|--no-open");
}

TEST_F(Supervisor, ALinkThenAnExitAtOnceShowsTheNoticeInTheMainWindow) {
  start("echo http://127.0.0.1:9/x; exit 1");
  wait_then_run_tasks();  // both tasks wait in the queue: the main window's first
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"main"});
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].first, "main");
  EXPECT_EQ(app_->calls.back(), "show main");
}

TEST_F(Supervisor, SettledKeepsTheWindowAndSaysNothing) {
  start(counted_link() + "; echo now runs in the background >&2; exit 0");
  pump_until_done();
  EXPECT_EQ(starts(), 1);  // the marker counts only on standard output
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(app_->calls, (std::vector<std::string>{"create main", "destroy loading"}));
  EXPECT_EQ(app_->created.back().url, "http://127.0.0.1:9/1");
}

TEST_F(Supervisor, FourHandOversInARowEndWithANotice) {
  start(counted_link() + "; echo now runs in the background; exit 0");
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
  start(counted_link() + "; if [ $n -lt 4 ]; then echo now runs in the background; exit 0; fi; "
                         "exec sleep 60");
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
  const std::string count = (dir_ / "count").string();
  // The first start hands over; the second stops after its link.
  start("n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 )); echo $n > " + count +
        "; echo http://127.0.0.1:900$n/; if [ $n -lt 2 ]; then echo now runs in the "
        "background; exit 0; fi; sleep 0.5; exit 1");
  pump_until_done();
  EXPECT_EQ(starts(), 2);
  std::vector<std::string> seen;
  for (const auto& call : app_->calls)
    if (call.rfind("grant ", 0) == 0 || call.rfind("notify", 0) == 0 ||
        call.rfind("navigate main http:", 0) == 0 || call == "show main")
      seen.push_back(call);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "grant opener.open http://127.0.0.1:9001", "notify http://127.0.0.1:9001",
                      "grant opener.open", "notify",  // the hand-over ended the first
                      "grant opener.open http://127.0.0.1:9002", "notify http://127.0.0.1:9002",
                      "navigate main http://127.0.0.1:9002/",
                      "grant opener.open", "notify",  // the second stopped
                      "show main"}));                  // with its Notice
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
  start(counted_link() + "; exec sleep 60");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return app_->has_window("main");
  }));
  EXPECT_EQ(announced_.size(), 1u);
  EXPECT_TRUE(ended_.empty());
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(ended_.empty());  // the application is quitting: nothing is left to take back

  done_ = false;
  state_ = std::make_shared<SupervisionState>();
  start("echo boom >&2; exit 1");
  pump_until_done();
  EXPECT_TRUE(ended_.empty());
}

TEST_F(Supervisor, AHandOverWithoutAMainWindowOpensItAgain) {
  start(counted_link() + "; if [ $n -lt 2 ]; then echo now runs in the background; exit 0; fi; "
                         "exec sleep 60");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    if (app_->has_window("main") && app_->created.back().url == "http://127.0.0.1:9/1")
      (void)app_->destroy("main");  // the user closed it meanwhile
    return app_->created.back().url == "http://127.0.0.1:9/2";
  }));
  stop_agents_server(*state_);
  pump_until_done();
}

TEST_F(Supervisor, OutputHeldByWhatTheServerLeftBehindDoesNotHoldUpTheNotice) {
  // The background process inherits both streams and outlives the server by a minute.
  start("(exec sleep 60) & echo boom >&2; exit 1");
  pump_until_done();
  EXPECT_EQ(notices(), (decltype(notices()){
                           {"loading", notice("Loomery could not start", exited("exit code: 1"), "boom")}}));
}

TEST_F(Supervisor, AHandOverToACopyThatKeepsTheOutputStillRestarts) {
  start(counted_link() + "; if [ $n -lt 2 ]; then (exec sleep 60) & "
                         "echo now runs in the background; exit 0; fi; exec sleep 60");
  EXPECT_TRUE(wait_until([&] {
    app_->run_tasks();
    return !app_->calls.empty() && app_->calls.back() == "navigate main http://127.0.0.1:9/2";
  }));
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(notices().empty());
}

TEST_F(Supervisor, ShutDownWhileReadingShowsNothing) {
  start("sleep 60");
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
  start("echo boom >&2; exit 1");
  pump_until_done();
  EXPECT_TRUE(app_->calls.empty());
}

TEST_F(Supervisor, StopEndsAGroupThatIgnoresSigterm) {
  auto child = process::spawn({.program = "/bin/sh",
                               .arguments = {"-c", "trap '' TERM; sleep 60 & echo $!; sleep 60"},
                               .pipe_stderr = false});
  ASSERT_TRUE(child.ok());
  char digits[32] = {};
  std::size_t got = 0;
  while (got < sizeof digits - 1 && (got == 0 || digits[got - 1] != '\n')) {
    auto n = child->stdout_pipe.read(digits + got, 1);
    ASSERT_TRUE(n.ok() && *n == 1);
    ++got;
  }
  const long grandchild = std::stol(digits);
  const long pid = static_cast<long>(child->id());
  state_->child = std::move(*child);
  stop_agents_server(*state_);  // 5 s, then SIGKILL to the group and the wait
  EXPECT_FALSE(state_->child.has_value());
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(wait_until([&] { return gone(grandchild); }));
}

}  // namespace
}  // namespace qv::supervision

// The supervisor on Linux alone: the agents server's signals and process group, what it leaves
// behind holding its output, the errno of a failed start, and QV_AGENTS_SCRIPT. The runtime
// here is /bin/sh, for its traps and background jobs: an agents script is a shell script
// started as `node <script> --no-open`. The contract shared with Windows is
// supervisor_test.cpp.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/process_ends.h"
#include "supervision/server_log.h"
#include "supervision/supervisor_fixture.h"

namespace qv::supervision {
namespace {

using namespace std::chrono_literals;

/// /bin/sh as node, in a folder of its own in `dir`.
NodeRuntime shell_runtime(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  fs::create_symlink("/bin/sh", dir / "bin" / "node");
  return NodeRuntime{dir / "bin" / "node", (dir / "bin").string() + ":/usr/bin:/bin"};
}

/// Script lines that count the starts in `dir`/count as $n and announce a link of their own.
std::string shell_counted_link(const fs::path& dir) {
  const std::string count = (dir / "count").string();
  return "n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 )); echo $n > " + count +
         "; echo http://127.0.0.1:9/$n";
}

// The agents script in the launch folder (QV_AGENTS_SCRIPT made absolute there, as the shell
// locates it), while the child runs in HOME: the file checked is the file Node.js is given,
// and a name with a leading "-" is no option.
TEST_F(Supervisor, TheAgentsScriptCheckedIsTheFileNodeIsGiven) {
  runtime_ = shell_runtime(dir_.path());
  const fs::path launch = dir_.path() / "launch";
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
      {"agents.sh",
       notice("Loomery could not start", exited("exit code: 1"), (launch / "agents.sh").string())},
      {"-x.sh",
       notice("Loomery could not start", exited("exit code: 1"), (launch / "-x.sh").string())},
      {"missing.js",
       notice("The Loomery file is missing from this app",
              "Expected it at " + (launch / "missing.js").string() + ". Reinstall Loomery.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    reset();
    start(launch / c.value, runtime_);
    pump_until_done();
    EXPECT_EQ(notices(), std::vector<json>{c.notice});
  }
}

TEST_F(Supervisor, StartFailuresNameTheRealError) {
  const fs::path plain = dir_.path() / "plain";
  std::ofstream(plain) << "not a program";
  const struct {
    fs::path runtime;
    std::string error;
  } cases[] = {
      {dir_.path() / "none", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    reset();
    start(script("exit 0"), NodeRuntime{c.runtime, "/bin"});
    pump_until_done();
    EXPECT_EQ(notices(), std::vector<json>{notice(
                             "Loomery could not start",
                             exited("could not start " + c.runtime.string() + ": " + c.error))});
  }
}

TEST_F(Supervisor, OutputHeldByWhatTheServerLeftBehindDoesNotHoldUpTheNotice) {
  // The background process inherits both streams and outlives the server by a minute.
  runtime_ = shell_runtime(dir_.path());
  start("(exec sleep 60) & echo boom >&2; exit 1");
  pump_until_done();
  EXPECT_EQ(notices(),
            std::vector<json>{notice("Loomery could not start", exited("exit code: 1"), "boom")});
}

TEST_F(Supervisor, AHandOverToACopyThatKeepsTheOutputStillRestarts) {
  runtime_ = shell_runtime(dir_.path());
  start(shell_counted_link(dir_.path()) +
        "; if [ $n -lt 2 ]; then (exec sleep 60) & "
        "echo now runs in the background; exit 0; fi; exec sleep 60");
  pump_until_told("link http://127.0.0.1:9/2");
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(notices().empty());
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
  EXPECT_TRUE(ends_within(pid, 0ms));
  EXPECT_TRUE(ends_within(grandchild, 60s));
}

// --- Node.js older than the agents need --------------------------------------------------

/// What a stand-in Node.js does when asked for its version.
const std::string kSaysOld = "echo v18.19.0";
const std::string kSaysNew = "echo v22.1.0";
const std::string kHangs = "/bin/sleep 600";
const std::string kFailsToSay = "exit 1";
/// What it does when run as the agents server: what an old Node.js does with a modern script,
/// or a server that announces the link of its folder and settles, or one that hands over.
const std::string kSyntaxError = "echo \"SyntaxError: Unexpected token '?'\" >&2; exit 1";
const std::string kServes =
    "echo http://127.0.0.1:9/$(/usr/bin/basename \"$(/usr/bin/dirname \"$0\")\")";
const std::string kHandsOver = kServes + "; echo now runs in the background";

struct StandIn {
  std::string folder;
  std::string version;
  std::string server;
};

/// A shell script as `folder`/node that notes each of its starts (its arguments, one line) in
/// `folder`/calls. Its PATH is only the search path, so it names every program in full.
fs::path stand_in(const fs::path& folder, const StandIn& what) {
  fs::create_directories(folder);
  const fs::path node = folder / "node";
  std::ofstream(node) << "#!/bin/sh\necho \"$*\" >> '" << (folder / "calls").string()
                      << "'\nif [ \"$1\" = --version ]; then " << what.version << "; exit; fi\n"
                      << what.server << "\n";
  fs::permissions(node, fs::perms::owner_all);
  return node;
}

/// What a stand-in in `folder` was started for, in order: "version", or "server".
std::vector<std::string> calls(const fs::path& folder) {
  std::ifstream in(folder / "calls");
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);)
    seen.push_back(line == "--version" ? "version" : "server");
  return seen;
}

/// The runtime found first and the search path of the stand-ins, in their order, in `dir`.
NodeRuntime stand_ins(const fs::path& dir, const std::vector<StandIn>& list) {
  NodeRuntime runtime;
  for (const auto& what : list) {
    const fs::path node = stand_in(dir / what.folder, what);
    if (runtime.path.empty()) runtime.path = node;
    if (!runtime.search_path.empty()) runtime.search_path += ':';
    runtime.search_path += (dir / what.folder).string();
  }
  return runtime;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A search list whose first Node.js is too old: the run starts again with a later one that is
// new enough, once; without one the card names the old one. A Node.js that does not answer
// changes nothing; a normal start asks nobody.
TEST_F(Supervisor, AnOldNodeIsNamedAndANewerOneLaterInTheListIsUsed) {
  enum class End { Serves, Switched, TooOld, CouldNotStart };
  using Calls = std::map<std::string, std::vector<std::string>>;
  const struct {
    const char* what;
    std::vector<StandIn> list;
    std::string used;  // the stand-in that serves, or that the card is about
    End end;
    Calls calls;
  } cases[] = {
      {"old first, then new",
       {{"nvm 18", kSaysOld, kSyntaxError}, {"new", kSaysNew, kServes}},
       "new",
       End::Switched,
       {{"nvm 18", {"server", "version"}}, {"new", {"version", "server"}}}},
      {"old only",
       {{"old", kSaysOld, kSyntaxError}},
       "old",
       End::TooOld,
       {{"old", {"server", "version"}}}},
      {"new only", {{"new", kSaysNew, kServes}}, "new", End::Serves, {{"new", {"server"}}}},
      {"new, failing for another reason",
       {{"new", kSaysNew, kSyntaxError}},
       "new",
       End::CouldNotStart,
       {{"new", {"server", "version"}}}},
      {"the one used hangs when asked",
       {{"hangs", kHangs, kSyntaxError}, {"new", kSaysNew, kServes}},
       "hangs",
       End::CouldNotStart,
       {{"hangs", {"server", "version"}}, {"new", {}}}},
      {"the one used fails when asked",
       {{"fails", kFailsToSay, kSyntaxError}, {"new", kSaysNew, kServes}},
       "fails",
       End::CouldNotStart,
       {{"fails", {"server", "version"}}, {"new", {}}}},
      {"old, then one that hangs, then new",
       {{"old", kSaysOld, kSyntaxError}, {"hangs", kHangs, kServes}, {"new", kSaysNew, kServes}},
       "new",
       End::Switched,
       {{"old", {"server", "version"}}, {"hangs", {"version"}}, {"new", {"version", "server"}}}},
      {"old, then one that fails when asked, then another old",
       {{"old", kSaysOld, kSyntaxError},
        {"fails", kFailsToSay, kServes},
        {"older", "echo v16.20.2", kServes}},
       "old",
       End::TooOld,
       {{"old", {"server", "version"}}, {"fails", {"version"}}, {"older", {"version"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    TempFolder bin;
    state_->log = ServerLog::open(bin.path() / "state");
    const NodeRuntime found = stand_ins(bin.path(), c.list);
    const fs::path used = bin.path() / c.used / "node";
    start(script("the agents"), found);
    pump_until_done();

    switch (c.end) {
      case End::Serves:
      case End::Switched:
        EXPECT_TRUE(notices().empty());
        EXPECT_EQ(told_,
                  (std::vector<std::string>{"link http://127.0.0.1:9/" + c.used,
                                            "ended http://127.0.0.1:9/" + c.used, "finished"}));
        break;
      case End::TooOld: {
        json card = notice("Node.js is too old",
                           "The Loomery needs Node.js 20 or newer. The Node.js found at " +
                               used.string() + " is v18.19.0.",
                           "SyntaxError: Unexpected token '?'");
        card["link"] = {{"label", "Download Node.js"}, {"url", "https://nodejs.org/en/download"}};
        card["logFile"] = true;  // Open log, as every card of a run with a log has
        EXPECT_EQ(notices(), std::vector<json>{card});
        break;
      }
      case End::CouldNotStart: {
        json card = notice("Loomery could not start", exited("exit code: 1"),
                           "SyntaxError: Unexpected token '?'");
        card["logFile"] = true;
        EXPECT_EQ(notices(), std::vector<json>{card});
        break;
      }
    }
    for (const auto& [folder, expected] : c.calls)
      EXPECT_EQ(calls(bin.path() / folder), expected) << folder;
    {
      std::lock_guard<std::mutex> lock(state_->runtime_lock);
      EXPECT_EQ(state_->runtime, used);  // what Copy details names
    }
    state_->log->flush();
    const std::string log = read_all(state_->log->path());
    const std::string switched = " shell Node.js at " + found.path.string() +
                                 " is v18.19.0, older than 20: starting again with Node.js at " +
                                 used.string() + " (v22.1.0)\n";
    EXPECT_EQ(log.find(switched) != std::string::npos, c.end == End::Switched) << log;
  }
}

// The newer Node.js starts with the run's whole budget of starts: the switch is no hand-over,
// and the old one's start does not count.
TEST_F(Supervisor, TheRunStartedAgainHasFourStartsOfItsOwn) {
  TempFolder bin;
  const NodeRuntime found =
      stand_ins(bin.path(), {{"old", kSaysOld, kSyntaxError}, {"new", kSaysNew, kHandsOver}});
  start(script("the agents"), found);
  pump_until_done();
  EXPECT_EQ(calls(bin.path() / "new"),
            (std::vector<std::string>{"version", "server", "server", "server", "server"}));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0]["title"], "Loomery could not be opened");
}

// Quitting while the later runtimes are asked: nothing is started again, and nothing shown.
TEST_F(Supervisor, QuittingWhileAskingStartsNothingMore) {
  TempFolder bin;
  const NodeRuntime found = stand_ins(
      bin.path(),
      {{"old", kSaysOld, kSyntaxError}, {"hangs", kHangs, kServes}, {"new", kSaysNew, kServes}});
  start(script("the agents"), found);
  EXPECT_TRUE(wait_until([&] { return calls(bin.path() / "hangs").size() == 1; }));
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_TRUE(calls(bin.path() / "new").empty());
  EXPECT_EQ(told_, std::vector<std::string>{"finished"});
}

// The login shell is asked by the first run alone and its outcome is one line of the log; every
// run's agents server gets its variables (but the session's own), and every Node.js search is
// handed its PATH first, then what only this process's PATH has.
TEST_F(Supervisor, TheFirstRunAsksTheLoginShellAndEveryRunTakesItsAnswer) {
  TempFolder bin;
  const fs::path asks = bin.path() / "asks";
  // A login shell of the test's own: /bin/sh, which counts its asks, with a key, a DISPLAY and a
  // PATH in its environment.
  const LoginPlan plan{.ask = LoginShellAsk{
                           .shell = "/bin/sh",
                           .switches = {"-c", "echo asked >> '" + asks.string() + "'; eval \"$0\""},
                           .environment = {{"PATH", "/login/bin:/usr/bin:/bin"},
                                           {"LOGIN_KEY", "from the login shell"},
                                           {"DISPLAY", ":login"}},
                       }};
  const NodeRuntime found = shell_runtime(bin.path());
  std::mutex lock;
  std::vector<std::optional<std::string>> searched;
  RunSetup setup = run_setup(script("echo \"$LOGIN_KEY|$DISPLAY\" >&2; exit 1"),
                             [&](std::optional<std::string_view> path) {
                               std::lock_guard<std::mutex> guard(lock);
                               searched.emplace_back(path);
                               return std::optional(found);
                             });
  setup.login_plan = plan;
  state_->log = ServerLog::open(bin.path() / "state");
  for (int run = 0; run < 2; ++run) {  // the second as Try again starts it
    start(setup);
    pump_until_done();
  }

  const std::string log_line = "from the login shell|" + variable("DISPLAY").value_or("");
  ASSERT_EQ(notices().size(), 2u);
  for (const json& card : notices()) EXPECT_EQ(card["log"], log_line);
  const std::optional<std::string> merged =
      merged_search_path("/login/bin:/usr/bin:/bin", variable("PATH"));
  EXPECT_EQ(searched, (std::vector<std::optional<std::string>>{merged, merged}));
  EXPECT_EQ(read_all(asks), "asked\n");
  state_->log->flush();
  std::istringstream log(read_all(state_->log->path()));
  std::vector<std::string> about_login;
  for (std::string line; std::getline(log, line);)
    if (line.find(" shell login environment: ") != std::string::npos) about_login.push_back(line);
  ASSERT_EQ(about_login.size(), 1u);
  EXPECT_NE(about_login[0].find(" shell login environment: used, with "), std::string::npos);
  EXPECT_TRUE(about_login[0].ends_with(" variables from /bin/sh")) << about_login[0];
  EXPECT_EQ(login_details_line(*state_), "login environment: used");  // what Copy details says
}

// The application ends while the login shell is being asked: once the ask is over (here at
// its time limit) the run starts nothing.
TEST_F(Supervisor, QuittingWhileTheLoginShellIsAskedStartsNothing) {
  const fs::path asking = dir_.path() / "asking";
  RunSetup setup = run_setup(script(counted_link() + "\nexit 1"),
                             [this](auto) { return std::optional(runtime_); });
  setup.login_plan = {.ask = LoginShellAsk{
                          .shell = "/bin/sh",
                          .switches = {"-c", ": > '" + asking.string() + "'; exec sleep 30"},
                          .time_limit = 1s,
                      }};
  start(setup);
  EXPECT_TRUE(wait_until([&] { return fs::exists(asking); }));
  stop_agents_server(*state_);
  pump_until_done();
  EXPECT_EQ(told_, std::vector<std::string>{"finished"});
  EXPECT_EQ(starts(), 0);
}

/// How many entries `folder` has (this process's threads, its open descriptors).
std::size_t entries(const char* folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

/// How many other processes hold a pipe that this process holds too: children that share its
/// output pipes, watchdogs that hold its lifeline.
std::size_t holders_of_our_pipes() {
  std::set<std::string> ours;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.rfind("pipe:", 0) == 0) ours.insert(target);
  }
  const std::string self = std::to_string(::getpid());
  std::size_t holders = 0;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    std::error_code unreadable;  // gone meanwhile, or not ours to read
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      if (ours.count(fs::read_symlink(fd.path(), unreadable).string()) != 0) {
        ++holders;
        break;
      }
    }
  }
  return holders;
}

// Try again, a hundred times in a row, on a server that fails at once: each run ends whole.
// (The shell's memory over such runs is measured in bench/, not here.)
TEST_F(Supervisor, AHundredRunsLeaveNoThreadDescriptorOrServerBehind) {
  const fs::path pids = dir_.path() / "pids";
  fs::create_directory(pids);
  const RunSetup setup =
      run_setup(script("count " + (dir_.path() / "count").string() + "\npidfile " +
                       (pids / "$n").string() + "\nerr boom\nexit 1"),
                [this](auto) { return std::optional(runtime_); });
  const std::size_t before = entries("/proc/self/task");
  // One run first: what the first run opens once (the process layer's own helpers: its
  // descriptors, and the thread that starts children for it) is not a leak of the runs after
  // it. The run's own thread ends a moment after its Notice.
  start(setup);
  pump_until_done();
  wait_until([&] { return entries("/proc/self/task") <= before + 1; });
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t descriptors = entries("/proc/self/fd");
  const std::size_t holders = holders_of_our_pipes();

  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    start(setup);
    pump_until_done();
  }
  EXPECT_EQ(starts(), kRuns + 1);
  EXPECT_EQ(notices().size(), static_cast<std::size_t>(kRuns + 1));
  // A run's thread ends a moment after it posted its Notice.
  EXPECT_TRUE(wait_until([&] { return entries("/proc/self/task") <= threads; }))
      << entries("/proc/self/task") << " threads, " << threads << " before the runs";
  // No more than after the first run (fewer when what an earlier test left has closed since).
  EXPECT_LE(entries("/proc/self/fd"), descriptors);
  // Nor processes: a watchdog goes once its server has ended and nothing of it is left.
  EXPECT_TRUE(wait_until([&] { return holders_of_our_pipes() <= holders; }))
      << holders_of_our_pipes() << " processes hold this one's pipes, " << holders
      << " after the first run";
  // Every server was waited for: none is left running, nor as a zombie of this process.
  for (const auto& file : fs::directory_iterator(pids)) {
    std::ifstream in(file.path());
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // gone
    // A later process may have the number now; it is no child of this one.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, ::getpid()) << "server " << pid << " is still a child (" << state << ")";
  }
}

}  // namespace
}  // namespace qv::supervision

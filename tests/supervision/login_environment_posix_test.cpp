// The login shell asked for real: shell scripts of the test's own as SHELL in a private HOME,
// Debian's bash with /etc/skel's files, fish when it is installed, and the plan of a process
// with a terminal on a stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "supervision/find_node.h"
#include "supervision/login_environment.h"
#include "support/process_ends.h"
#include "support/temp_folder.h"

namespace qv::supervision {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns a pointer into `environment`, or null when the name is absent, so that an unset variable
// differs from an empty one. With a repeated name the first wins. The pointer is good only as long
// as the environment it came from.
const std::string* value_of(const Environment& environment, std::string_view name) {
  for (const auto& [variable, value] : environment)
    if (variable == name) return &value;
  return nullptr;
}

// /bin/sh runs the script whatever the file is called; the tests pick names such as bash, zsh or
// dash for it. The stream is closed at the end of its statement, before the file can be started,
// and an existing script is replaced.
void write_script(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

// Reads numbers until the first thing that is not one. A missing file gives an empty list, so rows
// that record no process need no special case.
std::vector<std::int64_t> read_pids(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::int64_t> pids;
  for (std::int64_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Moves a descriptor onto one of this process's standard streams until it goes.
class StreamSwap {
 public:
  // Keeps a duplicate of the old stream before replacing it, so the destructor can put it back.
  // `fd` remains the caller's to close.
  StreamSwap(int stream, int fd) : stream_(stream), saved_(::dup(stream)) { ::dup2(fd, stream); }
  ~StreamSwap() {
    ::dup2(saved_, stream_);
    ::close(saved_);
  }
  // A copy would restore the stream and close the saved descriptor a second time.
  StreamSwap(const StreamSwap&) = delete;
  StreamSwap& operator=(const StreamSwap&) = delete;

 private:
  int stream_;
  int saved_;
};

// The ask a desktop launch with `shell` as SHELL would make, in the private `home`.
LoginShellAsk ask_for(const fs::path& shell, const fs::path& home) {
  // The variables are written out here and not taken from the test's own environment, so the
  // person running the tests has no influence on HOME, SHELL or PATH.
  const LoginPlan plan = plan_login_ask(
      {.environment = {
           {"HOME", home.string()}, {"SHELL", shell.string()}, {"PATH", "/usr/bin:/bin"}}});
  // An ASSERT would not compile here, since it returns without a value. The check is recorded as
  // failed and an empty ask is returned, which avoids reading an optional that holds nothing.
  EXPECT_TRUE(plan.ask) << login_log_line(plan.outcome);
  return plan.ask.value_or(LoginShellAsk{});
}

// A login shell gets "-l -i -c <command>": its command is "$4". Each script exports what it
// names, then runs the command (or does not).
constexpr const char* kRunCommand = "exec /bin/sh -c \"$4\"";

// Runs each script as the login shell and compares the result, the variables and the processes
// left behind. The exit status counts even when the output was complete: printing the environment
// and then exiting 3 is ExitFailed. Exiting 0 without running the command is NoEndMarker. The
// first script exits 9 if its arguments are not the expected ones, which would show up as
// ExitFailed too.
TEST(AskLoginShell, WhatEachShellGives) {
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "tools");
  write_script(home / "tools" / "node", "exit 0");
  const std::string pids = (dir.path() / "pids").string();
  const struct {
    const char* what;
    std::string script;
    LoginResult result;
    std::vector<std::pair<std::string, std::string>> holds;  // in the variables
    std::vector<std::string> lacks;
    // Long enough that the scripts meant to end by themselves do not meet it; the row that hangs
    // sets 300 ms to keep the test short.
    std::chrono::milliseconds time_limit = 60s;
  } cases[] = {
      {"exports a key and a PATH entry",
       "[ \"$1 $2 $3\" = '-l -i -c' ] || exit 9\n"
       "export OPENAI_API_KEY=sk-login PATH=\"$HOME/tools:$PATH\"\n"
       "export SEEN_STDIN=\"$(readlink /proc/$$/fd/0)\" SEEN_CWD=\"$(pwd)\"\n"
       "export SEEN_SESSION=\"$(cut -d' ' -f6 /proc/$$/stat)\" SEEN_PID=$$\n" +
           std::string(kRunCommand),
       LoginResult::Used,
       {{"OPENAI_API_KEY", "sk-login"},
        {"PATH", home.string() + "/tools:/usr/bin:/bin"},
        {"SEEN_STDIN", "/dev/null"},
        {"SEEN_CWD", home.string()},
        {"HOME", home.string()}}},
      {"prints noise before and after, its own command, marker-like text and binary bytes",
       "export OPENAI_API_KEY=sk-noisy\n"
       "printf 'Welcome\\n\\0INJECTED=1\\0\\001\\377\\376\\0'\n"
       "printf '%s\\0' \"$4\"\n"
       "printf 'qv00000000000000000000000000000000\\0FAKE=1\\0qv11111111111111111111111111111111'\n"
       "trap 'printf \"after\\0TRAILING=1\\0\"' EXIT\n"
       "/bin/sh -c \"$4\"",
       LoginResult::Used,
       {{"OPENAI_API_KEY", "sk-noisy"}},
       {"INJECTED", "FAKE", "TRAILING"}},
      {"hangs, with a job",
       "/bin/sleep 600 & echo $$ $! > " + pids + "; /bin/sleep 600",
       LoginResult::TimedOut,
       {},
       {},
       300ms},
      {"exits 1", "echo $$ > " + pids + "; exit 1", LoginResult::ExitFailed},
      {"prints its environment, then fails", "/bin/sh -c \"$4\"; exit 3", LoginResult::ExitFailed},
      {"runs nothing", "echo $$ > " + pids + "; exit 0", LoginResult::NoEndMarker},
      {"prints 10 MB", "echo $$ > " + pids + "; head -c 10000000 /dev/zero\n" + kRunCommand,
       LoginResult::OutputTooLarge},
  };
  for (const auto& c : cases) {
    // Without this, a script that records no process would be checked against the numbers left by
    // the row before it.
    fs::remove(pids);
    // The distance of `c` from the start of the table is the row's number, so each script gets a
    // folder of its own while the file is still called bash.
    const fs::path shell = dir.path() / "shells" / std::to_string(&c - cases) / "bash";
    write_script(shell, c.script);
    LoginShellAsk ask = ask_for(shell, home);
    ask.time_limit = c.time_limit;
    // This process's standard input is not the shell's.
    int input[2];
    // The write end stays open during the ask, so a shell that inherited this pipe and read from
    // it would wait instead of meeting the end of input. The first row also expects its input to
    // be /dev/null.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    LoginEnvironment answer;
    {
      const StreamSwap in(0, input[0]);
      answer = ask_login_shell(ask);
    }
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(answer.outcome.result, c.result) << c.what << ": " << login_log_line(answer.outcome);
    // Variables are present exactly when the result is Used: a failed ask must not pass on what it
    // had read up to then.
    EXPECT_EQ(answer.outcome.used(), !answer.variables.empty()) << c.what;
    for (const auto& [name, value] : c.holds) {
      const std::string* held = value_of(answer.variables, name);
      EXPECT_TRUE(held && *held == value) << c.what << ": " << name;
    }
    // A session of its own, so no controlling terminal.
    if (const std::string* session = value_of(answer.variables, "SEEN_SESSION")) {
      // The sixth field of /proc/PID/stat is the session's number. It equals the process's own
      // number only for the process that leads the session.
      EXPECT_EQ(*session, *value_of(answer.variables, "SEEN_PID")) << c.what;
    }
    for (const auto& name : c.lacks)
      EXPECT_FALSE(value_of(answer.variables, name)) << c.what << ": " << name;
    // Whatever the shell left, its group is gone once the ask is over.
    for (const std::int64_t pid : read_pids(pids))
      EXPECT_TRUE(testing::ends_within(pid, 5s)) << c.what << ": " << pid;
  }
}

// Goes through the wordings for a failed exit, success, a shell that cannot be started and a
// timeout. The same script path is rewritten between the asks, so each expected line names the
// same shell.
TEST(AskLoginShell, TheLogSaysWhatHappened) {
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  const fs::path shell = dir.path() / "sh";
  write_script(shell, "exit 2");
  const LoginEnvironment failed = ask_login_shell(ask_for(shell, home));
  EXPECT_EQ(login_log_line(failed.outcome),
            "login environment: failed: " + shell.string() + " ended with exit code: 2");

  write_script(shell, kRunCommand);
  LoginShellAsk ask = ask_for(shell, home);
  const LoginEnvironment used = ask_login_shell(ask);
  ASSERT_TRUE(used.outcome.used()) << login_log_line(used.outcome);
  EXPECT_EQ(login_log_line(used.outcome), "login environment: used, with " +
                                              std::to_string(used.variables.size()) +
                                              " variables from " + shell.string());
  // Unlike the log line, this text leaves out the shell's path and the number of variables.
  EXPECT_EQ(login_details(used.outcome), "login environment: used");

  // Changes the shell in an ask already planned, so the missing file is met when the shell is
  // started and not while planning.
  ask.shell = (dir.path() / "missing" / "bash").string();
  EXPECT_EQ(login_log_line(ask_login_shell(ask).outcome),
            "login environment: failed: could not start " + ask.shell +
                ": No such file or directory (os error 2)");

  write_script(shell, "/bin/sleep 600");
  ask = ask_for(shell, home);
  ask.time_limit = 200ms;
  EXPECT_EQ(login_log_line(ask_login_shell(ask).outcome),
            "login environment: failed: " + shell.string() + " timed out after 200 ms");
}

TEST(AskLoginShell, ADaemonHoldingTheOutputNeitherHoldsTheAnswerNorOutlivesIt) {
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  // The script writes the group's job first and the separate session's second, and the checks
  // below rely on that order. setsid forks only when it leads a process group, which a background
  // job of this script does not, so $! is the number of the sleep itself.
  const fs::path pids = dir.path() / "pids";
  const fs::path shell = dir.path() / "zsh";
  // One job in the shell's group, one in a session of its own (as ssh-agent makes itself): both
  // keep the shell's standard output open.
  write_script(shell,
               "/bin/sleep 600 & group=$!\n"
               "/usr/bin/setsid /bin/sleep 600 & session=$!\n"
               "echo $group $session > " +
                   pids.string() + "\n" + kRunCommand);
  LoginShellAsk ask = ask_for(shell, home);
  ask.time_limit = 60s;  // far past the answer: waiting for the pipe's end would meet it
  const LoginEnvironment answer = ask_login_shell(ask);
  EXPECT_EQ(answer.outcome.result, LoginResult::Used) << login_log_line(answer.outcome);
  const std::vector<std::int64_t> daemons = read_pids(pids);
  // Has to be fatal, because both entries are indexed below.
  ASSERT_EQ(daemons.size(), 2u);
  EXPECT_TRUE(testing::ends_within(daemons[0], 5s));
  // What left the group on purpose is let be.
  EXPECT_EQ(::kill(static_cast<pid_t>(daemons[1]), 0), 0);
  // Signal 0 sends nothing and only tells whether the process exists, which also holds for one
  // that has ended but was not yet collected; this second check covers that case. The sleep is
  // then killed here, as nothing else would end it before its 600 seconds are over.
  EXPECT_FALSE(testing::ends_within(daemons[1], 0ms));
  ::kill(static_cast<pid_t>(daemons[1]), SIGKILL);
}

TEST(AskLoginShell, NodeJsOnlyTheLoginShellsPathNamesIsFound) {
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  write_script(home / "tools" / "node", "exit 0");
  const fs::path shell = dir.path() / "dash";
  write_script(shell, "export PATH=\"$HOME/tools:$PATH\"\n" + std::string(kRunCommand));
  const LoginEnvironment answer = ask_login_shell(ask_for(shell, home));
  ASSERT_TRUE(answer.outcome.used()) << login_log_line(answer.outcome);
  const std::string* login_path = value_of(answer.variables, "PATH");
  ASSERT_TRUE(login_path);
  // The login shell's folders come first and the launcher's follow unless already listed: /usr/bin
  // is dropped as a repeat and /opt/launcher/bin goes to the end. The tools folder therefore stays
  // in front, and its node is the one found.
  const std::optional<std::string> search =
      merged_search_path(*login_path, "/opt/launcher/bin:/usr/bin");
  EXPECT_EQ(search, home.string() + "/tools:/usr/bin:/bin:/opt/launcher/bin");
  const std::optional<NodeRuntime> runtime = find_node_on_path(search);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->path, home / "tools" / "node");
  EXPECT_TRUE(runtime->search_path.starts_with(home.string() + "/tools:"));
}

// Debian's ~/.bashrc returns at once in a shell that is not interactive: a key exported below
// that line reaches the agents server only because the shell is asked as an interactive one.
TEST(AskLoginShell, DebiansBashReadsTheKeyFromBashrc) {
  if (!fs::exists("/bin/bash") || !fs::exists("/etc/skel/.bashrc")) GTEST_SKIP() << "no bash";
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  for (const char* file : {".bashrc", ".profile", ".bash_logout"})
    if (fs::exists(fs::path("/etc/skel") / file))
      fs::copy_file(fs::path("/etc/skel") / file, home / file);
  // Opened for appending, so the export lands below the copied file's early return. Writing the
  // file anew would remove the very line this test depends on.
  std::ofstream(home / ".bashrc", std::ios::app) << "\nexport OPENAI_API_KEY=sk-bashrc\n";
  const LoginEnvironment answer = ask_login_shell(ask_for("/bin/bash", home));
  ASSERT_EQ(answer.outcome.result, LoginResult::Used) << login_log_line(answer.outcome);
  const std::string* key = value_of(answer.variables, "OPENAI_API_KEY");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "sk-bashrc");
  // Having the key in the answer is not enough: it must also be in what is laid over the agents
  // server's environment. The pointer into the temporary is only compared with null, within the
  // same statement.
  EXPECT_NE(value_of(agents_server_overlay(answer), "OPENAI_API_KEY"), nullptr);
}

TEST(AskLoginShell, FishReadsItsConfiguration) {
  if (!fs::exists("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  testing::TempFolder dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config" / "fish");
  // The two SEEN variables are set only if fish considers itself a login shell and an interactive
  // one, so their presence proves both options took effect. The echo puts ordinary text into the
  // output that has to be told apart from the variables.
  std::ofstream(home / ".config" / "fish" / "config.fish")
      << "set -gx OPENAI_API_KEY sk-fish\n"
         "status is-login; and set -gx SEEN_LOGIN yes\n"
         "status is-interactive; and set -gx SEEN_INTERACTIVE yes\n"
         "echo fish says hello\n";
  const LoginEnvironment answer = ask_login_shell(ask_for("/usr/bin/fish", home));
  ASSERT_EQ(answer.outcome.result, LoginResult::Used) << login_log_line(answer.outcome);
  for (const char* name : {"OPENAI_API_KEY", "SEEN_LOGIN", "SEEN_INTERACTIVE"})
    EXPECT_TRUE(value_of(answer.variables, name)) << name;
}

// Puts the terminal on one stream at a time and /dev/null on the other two, so a terminal the
// tests themselves run in cannot decide the result. The sign must name the very stream that was
// replaced.
TEST(PlanLoginEnvironment, APseudoTerminalOnAnyStreamMeansNoLoginShell) {
  int controller = -1, terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const char* names[] = {"standard input", "standard output", "standard error"};
  for (int stream = 0; stream < 3; ++stream) {
    // Lives outside the block so that the checks run after the real streams are back; a failure
    // reported inside it would be written to /dev/null or to the pseudo-terminal.
    LoginPlan plan;
    {
      StreamSwap in(0, stream == 0 ? terminal : null_fd), out(1, stream == 1 ? terminal : null_fd),
          err(2, stream == 2 ? terminal : null_fd);
      plan = plan_login_environment();
    }
    EXPECT_FALSE(plan.ask) << names[stream];
    EXPECT_EQ(plan.outcome.result, LoginResult::FromTerminal) << names[stream];
    EXPECT_EQ(plan.outcome.sign, std::string(names[stream]) + " is a terminal");
  }
  // Without one, no stream is taken for a terminal (the environment may still show one).
  LoginPlan plan;
  {
    StreamSwap in(0, null_fd), out(1, null_fd), err(2, null_fd);
    plan = plan_login_environment();
  }
  EXPECT_FALSE(plan.outcome.sign.ends_with("is a terminal")) << plan.outcome.sign;
  ::close(null_fd);
  ::close(terminal);
  ::close(controller);
}

}  // namespace
}  // namespace qv::supervision

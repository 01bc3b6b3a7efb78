// The process layer on Linux alone: descriptors, process groups, signals, the errno texts,
// and the watchdog that ends what the child left when the parent ends, normally or abruptly.
// /bin/sh scripts (and Perl, for a group or a session of its own) play the children here, for
// their traps and background jobs; this test binary is re-launched as a "shell" that stops or
// is killed. The contract shared with Windows is process_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "os/own_variables_posix.h"
#include "process/process.h"
#include "support/child_output.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace qv::process {
namespace {

namespace fs = std::filesystem;
using namespace qv::testing;

Child sh(const std::string& script, SpawnOptions options = {}) {
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  auto child = spawn(options);
  EXPECT_TRUE(child.ok()) << (child ? "" : describe(child.error()));
  return std::move(child).value();
}

Ran run(const std::string& script, SpawnOptions options = {}) {
  return run_to_end(sh(script, std::move(options)));
}

struct ProcStat {
  char state = '?';
  long parent = -1;
  long group = -1;
};

ProcStat proc_stat(const fs::path& dir) {
  std::ifstream stat(dir / "stat");
  std::string line;
  ProcStat got;
  if (std::getline(stat, line) && line.rfind(')') != std::string::npos)
    std::istringstream(line.substr(line.rfind(')') + 1)) >> got.state >> got.parent >> got.group;
  return got;
}

// Gone, or a zombie that nobody has reaped yet (it can do nothing any more).
bool gone(long pid) {
  const char state = proc_stat("/proc/" + std::to_string(pid)).state;
  return state == '?' || state == 'Z';
}

TEST(Process, NoDescriptorButTheThreeStreamsReachesTheChild) {
  // Opened the careless way, without close-on-exec, as a library might.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  const Ran ran = run("for fd in /proc/$$/fd/*; do n=${fd##*/}; [ -e \"$fd\" ] && echo $n; done");
  ::close(leaky);
  std::string fds = ran.out;
  std::istringstream lines(fds);
  std::string fd;
  while (std::getline(lines, fd)) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2") << "fd " << fd;
}

TEST(Process, StandardInputIsTheNullDeviceEvenWhenOursIsClosed) {
  EXPECT_EQ(run("readlink /proc/$$/fd/0").out, "/dev/null\n");
  const int saved = ::dup(0);
  ::close(0);
  const Ran ran = run("readlink /proc/$$/fd/0");
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(ran.out, "/dev/null\n");
}

TEST(Process, WhatThisProcessSetForItselfAloneReachesTheChildAsTheUserHadIt) {
  ::setenv("QV_USERS_OWN", "the user's", 1);
  ::unsetenv("QV_NOT_THE_USERS");
  os::set_own_variable("QV_USERS_OWN", "ours");
  os::set_own_variable("QV_USERS_OWN", "ours again");  // the user's value is the first one
  os::set_own_variable("QV_NOT_THE_USERS", "ours");
  os::set_own_variable("QV_GIVEN", "ours");
  ASSERT_STREQ(std::getenv("QV_USERS_OWN"), "ours again");
  const Ran ran = run("echo \"${QV_USERS_OWN-unset}|${QV_NOT_THE_USERS-unset}|${QV_GIVEN-unset}\"",
                      {.set_environment = {{"QV_GIVEN", "given"}}});
  // What the caller sets still wins.
  EXPECT_EQ(ran.out, "the user's|unset|given\n");
}

TEST(Process, ChildLeadsAProcessGroupOfItsOwn) {
  const Ran ran = run("set -- $(sed 's/.*) //' /proc/$$/stat); echo $$ $3");
  std::istringstream words(ran.out);
  long pid = 0, group = 0;
  words >> pid >> group;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pid, group);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

TEST(Process, SignalTexts) {
  struct Case {
    const char* script;
    ExitStatus status;
    const char* text;
  } cases[] = {
      {"kill -SEGV $$", {ExitStatus::Kind::Signaled, 11}, "signal: 11 (SIGSEGV)"},
      {"kill -KILL $$", {ExitStatus::Kind::Signaled, 9}, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", {ExitStatus::Kind::Signaled, 15}, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.script);
    EXPECT_EQ(ran.status, c.status) << c.script;
    EXPECT_EQ(exit_status_text(ran.status), c.text) << c.script;
  }
}

TEST(Process, StartFailuresCarryTheRealError) {
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    SpawnOptions options;
    std::string call;
    std::string text;
  } cases[] = {
      {{.program = dir / "missing"},
       "execve",
       "could not start " + (dir / "missing").string() +
           ": No such file or directory (os error 2)"},
      {{.program = plain},
       "execve",
       "could not start " + plain.string() + ": Permission denied (os error 13)"},
      {{.program = "/bin/sh", .working_directory = dir / "no-such-folder"},
       "chdir",
       "could not start /bin/sh: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = spawn(c.options);
    ASSERT_FALSE(child.ok()) << c.text;
    EXPECT_EQ(child.error().call, c.call);
    EXPECT_EQ(start_failure_text(c.options.program, child.error()), c.text);
  }
}

TEST(Process, TryWaitAnswersAtOnceAndReapsOnce) {
  Child child = sh("read never");  // stdin is /dev/null: ends at once with status 1
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 1}));
  auto again = child.try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, *status);
  // Reaped: the id may belong to someone else now, so the group is never signalled again.
  EXPECT_FALSE(child.terminate().ok());
  EXPECT_FALSE(child.kill().ok());

  Child running = sh("sleep 30");
  auto now = running.try_wait();
  ASSERT_TRUE(now.ok());
  EXPECT_FALSE(now->has_value());
  ASSERT_TRUE(running.kill().ok());
  EXPECT_EQ(*running.wait(), (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
}

TEST(Process, TerminateAndKillReachTheWholeGroup) {
  // The grandchildren print their ids; TERM reaches them as well as the child.
  Child child = sh("sleep 60 & echo $!; sleep 60 & echo $!; wait");
  const long first = std::stol(read_line(child.stdout_pipe));
  const long second = std::stol(read_line(child.stdout_pipe));
  ASSERT_TRUE(child.terminate().ok());
  (void)child.wait();
  EXPECT_TRUE(wait_until([&] { return gone(first) && gone(second); }, std::chrono::seconds(10)));

  Child stubborn = sh("trap '' TERM; sleep 60 & echo $!; wait");
  const long grandchild = std::stol(read_line(stubborn.stdout_pipe));
  ASSERT_TRUE(stubborn.terminate().ok());
  // Nothing in that group heeds TERM: the child keeps running until the group gets KILL.
  auto still = stubborn.try_wait();
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->has_value());
  ASSERT_TRUE(stubborn.kill().ok());
  EXPECT_EQ(*stubborn.wait(), (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
  EXPECT_TRUE(wait_until([&] { return gone(grandchild); }, std::chrono::seconds(10)));
}

// --- The parent's end -----------------------------------------------------------------------

// Re-launched with QV_PROCESS_HELPER set, this binary is a parent that starts the script in
// QV_PROCESS_HELPER (sharing its own output) and prints "child <id>". Then it waits to be killed;
// or, with QV_PROCESS_HELPER_STOPS set, it waits for SIGTERM, stops the child as the shell stops
// the agents server (SIGTERM to its group, SIGKILL 5 s later if it is still there) and exits
// normally.
const bool kHelper = [] {
  const char* script = std::getenv("QV_PROCESS_HELPER");
  if (!script) return false;
  const bool stops = std::getenv("QV_PROCESS_HELPER_STOPS") != nullptr;
  sigset_t term;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGTERM);
  if (stops) ::sigprocmask(SIG_BLOCK, &term, nullptr);
  auto child = spawn({.program = "/bin/sh",
                      .arguments = {"-c", script},
                      .pipe_stdout = false,
                      .pipe_stderr = false});
  if (!child) ::_exit(2);
  std::printf("child %lld\n", static_cast<long long>(child->id()));
  std::fflush(stdout);
  if (!stops)
    for (;;) ::pause();
  int got = 0;
  ::sigwait(&term, &got);
  (void)child->terminate();
  const auto ended = [&] {
    auto status = child->try_wait();
    return status && status->has_value();
  };
  if (!wait_until(ended, std::chrono::seconds(5))) {
    (void)child->kill();
    (void)child->wait();
  }
  std::exit(0);
}();

/// The parent, what its child and the child's script told ("<name> <pid>" lines: "child" for
/// the child itself), and the child's parent: the watchdog, seen while the parent lived.
struct Parent {
  Child process;
  std::map<std::string, long> pids;
  long watchdog = 0;
  std::string watchdog_file;
};

long parent_of(long pid) { return proc_stat("/proc/" + std::to_string(pid)).parent; }

// The parent is `program`: this test binary, or a copy of it. `lines`: how many the script
// prints.
Parent start_parent(const fs::path& program, const std::string& script, int lines,
                    bool stops = false) {
  Parent parent;
  std::vector<std::pair<std::string, std::string>> environment = {{"QV_PROCESS_HELPER", script}};
  if (stops) environment.emplace_back("QV_PROCESS_HELPER_STOPS", "1");
  parent.process = std::move(spawn({.program = program,
                                    .set_environment = environment,
                                    .pipe_stderr = false,
                                    .end_with_this_process = false})
                                 .value());
  for (int i = 0; i <= lines; ++i) {
    std::istringstream line(read_line(parent.process.stdout_pipe));
    std::string name;
    long pid = 0;
    line >> name >> pid;
    parent.pids[name] = pid;
  }
  parent.watchdog = parent_of(parent.pids["child"]);
  std::error_code error;
  parent.watchdog_file =
      fs::read_symlink("/proc/" + std::to_string(parent.watchdog) + "/exe", error).filename();
  return parent;
}

void end_parent(Parent& parent, bool abrupt) {
  ::kill(static_cast<pid_t>(parent.process.id()), abrupt ? SIGKILL : SIGTERM);
  (void)parent.process.wait();
}

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

TEST(Process, AbruptEndOfTheParentSendsTheChildSigterm) {
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path mark = dir / "signal";
  Parent parent = start_parent(self(),
                               "trap 'echo TERM > " + mark.string() +
                                   "; exit 0' TERM; echo shell $$; "
                                   "while :; do sleep 0.05; done",
                               1);
  end_parent(parent, true);
  for (const auto& [name, pid] : parent.pids)
    EXPECT_TRUE(wait_until([&] { return gone(pid); }, std::chrono::seconds(15))) << name;
  std::ifstream got(mark);
  std::string word;
  got >> word;
  EXPECT_EQ(word, "TERM");
}

TEST(Process, AbruptEndOfTheParentLeavesNothingOfTheGroup) {
  // The child and its grandchild ignore TERM, and the child leaves first: the watchdog still
  // ends the grandchild with KILL. The watchdog is the small program beside the parent's file
  // or, in a copy of the parent that has none beside it, the parent's forked copy.
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path copy = dir / "lone-parent";
  fs::copy_file(self(), copy);
  const std::pair<fs::path, std::string> parents[] = {{self(), "qv-watchdog"},
                                                      {copy, "lone-parent"}};
  for (const auto& [program, watchdog] : parents) {
    SCOPED_TRACE(program);
    Parent parent = start_parent(program,
                                 "trap '' TERM; sleep 60 & echo sleep $!; "
                                 "(trap '' TERM; sleep 60) & echo subshell $!",
                                 2);
    EXPECT_EQ(parent.watchdog_file, watchdog);
    end_parent(parent, true);
    for (const auto& [name, pid] : parent.pids)
      EXPECT_TRUE(wait_until([&] { return gone(pid); }, std::chrono::seconds(15))) << name;
  }
}

// A helper that left the child's process group, as a script with job control does, is still
// the child's: it is ended when the parent ends, normally or by SIGKILL, with SIGKILL 5 s after
// SIGTERM if it ignores that. One that left the session is not.
TEST(Process, WhatTheChildStartedInAGroupOfItsOwnEndsWithTheParent) {
  const struct {
    const char* name;
    const char* setup;  // Perl, before the helper tells its id and becomes a sleep
    bool ends;
  } helpers[] = {
      {"group", "setpgrp;", true},
      {"stubborn", "$SIG{TERM} = q(IGNORE); setpgrp;", true},
      {"session", "POSIX::setsid();", false},
  };
  std::string script;
  for (const auto& helper : helpers)
    script += std::string("perl -MPOSIX -e '") + helper.setup + " $| = 1; print qq(" + helper.name +
              " $$\\n); exec qw(sleep 60)' & ";
  script += "exec sleep 60";
  for (const bool abrupt : {false, true}) {
    SCOPED_TRACE(abrupt ? "SIGKILL of the parent" : "normal stop");
    Parent parent = start_parent(self(), script, 3, !abrupt);
    const long group = proc_stat("/proc/" + std::to_string(parent.pids["child"])).group;
    for (const auto& helper : helpers)
      ASSERT_NE(proc_stat("/proc/" + std::to_string(parent.pids[helper.name])).group, group)
          << helper.name;
    end_parent(parent, abrupt);
    for (const auto& helper : helpers) {
      if (!helper.ends) continue;
      EXPECT_TRUE(
          wait_until([&] { return gone(parent.pids[helper.name]); }, std::chrono::seconds(15)))
          << helper.name;
    }
    // The watchdog has ended everything it was to end once it is gone itself.
    EXPECT_TRUE(wait_until([&] { return gone(parent.watchdog); }, std::chrono::seconds(15)));
    EXPECT_FALSE(gone(parent.pids["session"]));
    ::kill(static_cast<pid_t>(parent.pids["session"]), SIGKILL);
  }
}

// --- Orphans and the child's status -------------------------------------------------------

// What the child leaves behind comes and goes while it runs and after it has ended; none of it
// takes the child's status, which is its own.
TEST(Process, TheChildsStatusIsItsOwnWhileOrphansComeAndGo) {
  Child child =
      sh("i=0; while [ $i -lt 20 ]; do ( (exit 5) & ); ( (sleep 0.3; exit 6) & ); "
         "i=$((i + 1)); done; sleep 0.1; exit 7");
  std::optional<ExitStatus> status;
  EXPECT_TRUE(wait_until(
      [&] {
        auto now = child.try_wait();
        if (now && *now) status = **now;
        return status.has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(status, (ExitStatus{ExitStatus::Kind::Exited, 7}));
}

// The number of a child that has ended stays taken until this process has its status, so that
// signalling the child's group never reaches a process that took the number since; an orphan
// that ends meanwhile does not free it.
TEST(Process, AnEndedChildKeepsItsNumberUntilItsStatusIsTaken) {
  Child child = sh("sleep 0.2 & echo $!; exit 3");
  const long orphan = std::stol(read_line(child.stdout_pipe));
  const std::string server = "/proc/" + std::to_string(child.id());
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(orphan)); }));
  EXPECT_EQ(proc_stat(server).state, 'Z');
  EXPECT_TRUE(child.terminate().ok());
  EXPECT_EQ(*child.wait(), (ExitStatus{ExitStatus::Kind::Exited, 3}));
  EXPECT_FALSE(child.terminate().ok());
  EXPECT_TRUE(wait_until([&] { return !fs::exists(server); }));
}

// A watchdog that something else ends takes its child along (the child's parent-death signal),
// and the child reads as ended by SIGKILL. Its number is no longer held for it then, so its
// group is not signalled any more.
TEST(Process, AChildWhoseWatchdogIsKilledEndsWithIt) {
  Child child = sh("exec sleep 60");
  const long watchdog = parent_of(child.id());
  ASSERT_NE(watchdog, static_cast<long>(::getpid()));
  ASSERT_EQ(::kill(static_cast<pid_t>(watchdog), SIGKILL), 0);
  // Every thread of it gone (a sanitizer's runtime may have one beside the watchdog's own):
  // only then are its descriptors closed.
  const fs::path threads = "/proc/" + std::to_string(watchdog) + "/task";
  EXPECT_TRUE(wait_until([&] {
    std::error_code error;
    return gone(watchdog) &&
           std::distance(fs::directory_iterator(threads, error), fs::directory_iterator()) <= 1;
  }));
  EXPECT_FALSE(child.terminate().ok());
  EXPECT_EQ(*child.wait(), (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
  EXPECT_TRUE(wait_until([&] { return gone(child.id()); }));
}

TEST(Process, TheWatchdogProgramRefusesAnyOtherUse) {
  // Started any other way than by the process layer it starts nothing and exits with 2 at
  // once: without a program to start, or without its three pipe ends (the lifeline's read end
  // on 3, write ends on 4 and 5). The cases open one FIFO in those ways, so that only what a
  // case changes can refuse it.
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path fifo = dir / "pipe";
  const fs::path mark = dir / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> starts = {"", "/bin/sh", "-c", "echo > " + mark.string()};
  const std::string pipes = "3<\"$0\" 4>\"$0\" 5>\"$0\"";
  const struct {
    std::string descriptors;
    std::vector<std::string> arguments;
  } cases[] = {
      {pipes, {}},
      {pipes, {""}},
      {pipes, {"", ""}},
      {"", starts},
      {"3</dev/null 4>\"$0\" 5>\"$0\"", starts},
      {"3<\"$0\" 4<\"$0\" 5>\"$0\"", starts},
      {"3<\"$0\" 4>\"$0\" 5>/dev/null", starts},
      {"3<\"$0\" 4>\"$0\"", starts},
  };
  for (const auto& c : cases) {
    // Held open for reading and writing meanwhile, the FIFO opens either way without waiting.
    std::vector<std::string> arguments = {
        "-c", "exec 6<>\"$0\"; exec " + c.descriptors + " 6<&-; exec \"$@\"", fifo, QV_WATCHDOG};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto child =
        spawn({.program = "/bin/sh", .arguments = arguments, .end_with_this_process = false});
    ASSERT_TRUE(child);
    EXPECT_EQ(*child->wait(), (ExitStatus{ExitStatus::Kind::Exited, 2}))
        << c.descriptors << " " << ::testing::PrintToString(c.arguments);
  }
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace qv::process

// The process layer on Linux alone: descriptors, process groups, signals, the errno texts,
// and the watchdog that ends a group whose parent ended abruptly. /bin/sh scripts play the
// children here, for their traps and background jobs; this test binary is re-launched as a
// "shell" that can be killed abruptly. The contract shared with Windows is process_test.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "os/own_variables_posix.h"
#include "process/process.h"
#include "support/child_output.h"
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
  long group = -1;
};

ProcStat proc_stat(const fs::path& dir) {
  std::ifstream stat(dir / "stat");
  std::string line;
  ProcStat got;
  long parent;
  if (std::getline(stat, line) && line.rfind(')') != std::string::npos)
    std::istringstream(line.substr(line.rfind(')') + 1)) >> got.state >> parent >> got.group;
  return got;
}

// Gone, or a zombie that nobody has reaped yet (it can do nothing any more).
bool gone(long pid) {
  const char state = proc_stat("/proc/" + std::to_string(pid)).state;
  return state == '?' || state == 'Z';
}

fs::path temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "qv-process-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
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
  const fs::path dir = temp_dir();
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
  fs::remove_all(dir);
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

// --- An abruptly ended parent -------------------------------------------------------------

// Re-launched with QV_PROCESS_HELPER set, this binary is a parent that starts the script in
// QV_HELPER_SCRIPT (sharing its own output), prints the child's id and waits to be killed.
const bool kHelper = [] {
  const char* script = std::getenv("QV_PROCESS_HELPER");
  if (!script) return false;
  auto child = spawn({.program = "/bin/sh", .arguments = {"-c", script},
                      .pipe_stdout = false, .pipe_stderr = false});
  if (!child) ::_exit(2);
  std::printf("%lld\n", static_cast<long long>(child->id()));
  std::fflush(stdout);
  for (;;) ::pause();
}();

struct Orphans {
  Child parent;
  std::vector<long> pids;  // the child's and those its script printed, in no particular order
  std::string watchdog;    // the watchdog's program file, seen while the parent lived
};

/// The live processes, other than `leader`, in `leader`'s process group.
std::vector<long> others_in_group(long leader) {
  std::vector<long> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == leader)
      continue;
    const ProcStat stat = proc_stat(entry.path());
    if (stat.group == leader && stat.state != 'Z') found.push_back(std::stol(name));
  }
  return found;
}

// The parent is `program`: this test binary, or a copy of it.
Orphans start_and_kill_parent(const fs::path& program, const std::string& script, int lines) {
  Orphans orphans;
  orphans.parent = std::move(spawn({.program = program,
                                    .set_environment = {{"QV_PROCESS_HELPER", script}},
                                    .pipe_stderr = false,
                                    .end_with_this_process = false})
                                 .value());
  for (int i = 0; i <= lines; ++i) orphans.pids.push_back(std::stol(read_line(orphans.parent.stdout_pipe)));
  // The watchdog has joined the child's group before the spawn returned; its exec may still
  // be on its way.
  const long leader = proc_stat("/proc/" + std::to_string(orphans.pids.front())).group;
  const auto watchdog_file = [&] {
    std::error_code error;
    for (long pid : others_in_group(leader)) {
      if (std::find(orphans.pids.begin(), orphans.pids.end(), pid) != orphans.pids.end()) continue;
      return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
    }
    return std::string();
  };
  wait_until([&] { return (orphans.watchdog = watchdog_file()) == "qv-watchdog"; },
             std::chrono::seconds(2));
  ::kill(static_cast<pid_t>(orphans.parent.id()), SIGKILL);
  (void)orphans.parent.wait();
  return orphans;
}

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

TEST(Process, AbruptEndOfTheParentSendsTheChildSigterm) {
  const fs::path dir = temp_dir();
  const fs::path mark = dir / "signal";
  const auto orphans = start_and_kill_parent(
      self(),
      "trap 'echo TERM > " + mark.string() + "; exit 0' TERM; echo $$; "
      "while :; do sleep 0.05; done",
      1);
  for (long pid : orphans.pids)
    EXPECT_TRUE(wait_until([&] { return gone(pid); }, std::chrono::seconds(15))) << pid;
  std::ifstream got(mark);
  std::string word;
  got >> word;
  EXPECT_EQ(word, "TERM");
  fs::remove_all(dir);
}

TEST(Process, AbruptEndOfTheParentLeavesNothingOfTheGroup) {
  // The child and its grandchild ignore TERM, and the child leaves first: the watchdog still
  // ends the grandchild with KILL. The watchdog is the small program beside the parent's file
  // or, in a copy of the parent that has none beside it, the parent's forked copy.
  const fs::path dir = temp_dir();
  const fs::path copy = dir / "lone-parent";
  fs::copy_file(self(), copy);
  const std::pair<fs::path, std::string> parents[] = {{self(), "qv-watchdog"},
                                                      {copy, "lone-parent"}};
  for (const auto& [parent, watchdog] : parents) {
    SCOPED_TRACE(parent);
    const auto orphans = start_and_kill_parent(
        parent, "trap '' TERM; sleep 60 & echo $!; (trap '' TERM; sleep 60) & echo $!", 2);
    EXPECT_EQ(orphans.watchdog, watchdog);
    for (long pid : orphans.pids)
      EXPECT_TRUE(wait_until([&] { return gone(pid); }, std::chrono::seconds(15))) << pid;
  }
  fs::remove_all(dir);
}

TEST(Process, TheWatchdogProgramRefusesAnyOtherUse) {
  // Run by hand it must signal nothing: not a group it is not in, not group 1 (kill(-1) is
  // every process), not without its lifeline. Each case exits with 2 at once. The cases get a
  // pipe on descriptor 3, so that only the arguments can refuse them.
  const fs::path dir = temp_dir();
  const fs::path fifo = dir / "lifeline";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string own_group = std::to_string(::getpgrp());
  const std::vector<std::vector<std::string>> cases = {
      {}, {"1", "2"}, {""}, {"x"}, {"12x"}, {"0"}, {"1"}, {"-4"}, {"99999999999"}, {own_group}};
  for (const auto& arguments : cases) {
    std::vector<std::string> sh_arguments = {"-c", "exec 3<>\"$0\"; exec \"$@\"", fifo, QV_WATCHDOG};
    sh_arguments.insert(sh_arguments.end(), arguments.begin(), arguments.end());
    auto child = spawn({.program = "/bin/sh", .arguments = sh_arguments,
                        .end_with_this_process = false});
    ASSERT_TRUE(child);
    EXPECT_EQ(*child->wait(), (ExitStatus{ExitStatus::Kind::Exited, 2}))
        << ::testing::PrintToString(arguments);
  }
  // In its own group (the shell's id, kept by exec) but without a lifeline on descriptor 3:
  // none at all, or a file that is no pipe.
  for (const char* descriptor_3 : {"", "3</dev/null"}) {
    auto child = spawn({.program = "/bin/sh",
                        .arguments = {"-c", std::string("exec ") + QV_WATCHDOG + " $$ " +
                                                descriptor_3},
                        .end_with_this_process = false});
    ASSERT_TRUE(child);
    EXPECT_EQ(*child->wait(), (ExitStatus{ExitStatus::Kind::Exited, 2})) << descriptor_3;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::process

// The process layer's contract on real children, the same on both systems: the test child
// (tests/support/test_child.cpp) plays every child. What only one system has (signals, process
// groups and the watchdog on Linux; command lines and job objects on Windows) is tested in
// process_posix_test.cpp and tests/windows/process_win32_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "support/child_output.h"
#include "support/process_ends.h"
#include "support/temp_folder.h"
#include "support/test_child.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#endif

namespace qv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::testing;

struct ExitCodeCase {
  std::string code;
  std::string text;
};

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
// terminate() ends the job with exit code 1.
const ExitStatus kTerminated{ExitStatus::Kind::Exited, 1};
// The 32-bit code, bit for bit; with bit 31 set, in hexadecimal.
const ExitCodeCase kSystemExitCodes[] = {
    {"259", "exit code: 259"},
    {"2147483647", "exit code: 2147483647"},
    {"2147483648", "exit code: 0x80000000"},
    {"3221225477", "exit code: 0xc0000005"},
    {"4294967295", "exit code: 0xffffffff"},
};
const std::string kSearchPath = "C:\\a;C:\\b";

// Ours holds PATH in another case: Windows names compare without case, so the child must see
// one PATH, the one given.
void set_own_environment() {
  SetEnvironmentVariableW(L"PATH", nullptr);
  SetEnvironmentVariableW(L"pAtH", L"C:\\old");
  SetEnvironmentVariableW(L"QV_KEPT", L"kept");
}
#else
// terminate() is SIGTERM to the child's group.
const ExitStatus kTerminated{ExitStatus::Kind::Signaled, SIGTERM};
const ExitCodeCase kSystemExitCodes[] = {{"255", "exit code: 255"}};
const std::string kSearchPath = "/nowhere:/usr/bin:/bin";

void set_own_environment() { ::setenv("QV_KEPT", "kept", 1); }
#endif
// -------------------------------------------------------------------------------------------

Child start(std::vector<std::string> arguments, SpawnOptions options = {}) {
  options.program = test_child();
  options.arguments = std::move(arguments);
  auto child = spawn(options);
  EXPECT_TRUE(child.ok()) << (child ? "" : describe(child.error()));
  return std::move(child).value();
}

Ran run(std::vector<std::string> arguments, SpawnOptions options = {}) {
  return run_to_end(start(std::move(arguments), std::move(options)));
}

std::string unhex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// The id on a line "pid N" of the child's.
std::int64_t pid_on(const std::string& line) {
  EXPECT_EQ(line.rfind("pid ", 0), 0u) << line;
  return line.rfind("pid ", 0) == 0 ? std::stoll(line.substr(4)) : -1;
}

TEST(Process, StreamsEnvironmentAndFolderAreTheChildsOwn) {
  TempFolder folder;
  set_own_environment();
  const Ran ran = run({"--run", "out one", "err two", "env PATH", "envcount PATH", "env QV_KEPT",
                       "env QV_NEW", "cwd", "stdin", "exit 3"},
                      {.set_environment = {{"PATH", kSearchPath}, {"QV_NEW", "new value"}},
                       .working_directory = folder.path()});
  EXPECT_EQ(ran.out, "one\n" + kSearchPath + "\nenvcount 1\nkept\nnew value\n" +
                         native_text(folder.path()) + "\nstdin []\n");
  EXPECT_EQ(ran.err, "two\n");
  EXPECT_EQ(ran.status, (ExitStatus{ExitStatus::Kind::Exited, 3}));
}

TEST(Process, ArgumentsArriveAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Users\\me\\quorvane-agents.js", "--no-open"},
      {"with space", "", "two  spaces", "\ttab"},
      {"say \"hi\"", "\"", "\"\"", "end\\\"quote"},
      {"C:\\dir\\", "C:\\my dir\\", "a\\\\b", "a\\\\\"b", "\\\\server\\share\\"},
      {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "%PATH%", "^&|<>", "$HOME", "*"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> given = {"--argv"};
    given.insert(given.end(), arguments.begin(), arguments.end());
    const Ran ran = run(given);
    std::vector<std::string> seen;
    std::size_t start = 0;
    for (std::size_t end; (end = ran.out.find('\n', start)) != std::string::npos; start = end + 1)
      seen.push_back(unhex(ran.out.substr(start, end - start)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], native_text(test_child()));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), given);
  }
}

TEST(Process, ExitCodesAndTheirTexts) {
  std::vector<ExitCodeCase> cases = {{"0", "exit code: 0"}, {"1", "exit code: 1"}};
  cases.insert(cases.end(), std::begin(kSystemExitCodes), std::end(kSystemExitCodes));
  for (const auto& c : cases) {
    const Ran ran = run({"--run", "exit " + c.code});
    EXPECT_EQ(ran.status.kind, ExitStatus::Kind::Exited) << c.code;
    EXPECT_EQ(static_cast<std::uint32_t>(ran.status.value), std::stoul(c.code));
    EXPECT_EQ(exit_status_text(ran.status), c.text);
  }
}

TEST(Process, AMissingProgramFailsToStartWithTheSystemsMessage) {
  TempFolder folder;
  const fs::path missing = folder.path() / "node.exe";
  auto child = spawn({.program = missing});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().code, 2);  // ENOENT, ERROR_FILE_NOT_FOUND
  const std::string text = start_failure_text(missing, child.error());
  EXPECT_EQ(text.rfind("could not start " + native_text(missing) + ": ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), ("could not start " + native_text(missing) + ":  (os error 2)").size())
      << "the system's message is missing: " << text;
}

TEST(Process, WaitsAndTermination) {
  Child child = start({"--run", "out ready", "hang"});
  EXPECT_EQ(read_line(child.stdout_pipe), "ready");
  auto running = child.try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child.terminate().ok());
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, kTerminated);
  EXPECT_EQ(read_all(child.stdout_pipe), "");
  // Once it is known to have ended it is not terminated again.
  EXPECT_FALSE(child.terminate().ok());
}

// Tied to this process (a watchdog's child on Linux, a job's on Windows) and this process's
// own: the exit is seen by a different handle in each.
const bool kTiedOrNot[] = {true, false};

TEST(Process, AnExitWaitEndsWithTheExitLongBeforeItsDeadline) {
  for (const bool tied : kTiedOrNot) {
    Child child = start({"--run", "exit 7"}, {.end_with_this_process = tied});
    auto watch = child.exit_watch();
    ASSERT_TRUE(watch.ok()) << describe(watch.error());
    EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() + 60s), WaitEnd::Exited) << tied;
    // Once ended, ended at once, whatever the deadline; the watch neither reaped nor took the
    // status, which the record still gives.
    EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() - 1s), WaitEnd::Exited) << tied;
    auto status = child.wait_until(std::chrono::steady_clock::now() - 1s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 7})) << tied;
    // A watch made after the status was taken is ready too.
    EXPECT_EQ(*child.exit_watch()->wait(std::chrono::steady_clock::now() - 1s), WaitEnd::Exited);
    EXPECT_EQ(*child.wait_until(std::chrono::steady_clock::time_point::max()),
              (ExitStatus{ExitStatus::Kind::Exited, 7}));
  }
}

TEST(Process, AnExitWaitIsCutShortByAWakeFromAnotherThread) {
  for (const bool tied : kTiedOrNot) {
    Child child = start({"--run", "out ready", "hang"}, {.end_with_this_process = tied});
    EXPECT_EQ(read_line(child.stdout_pipe), "ready");
    auto waker = Waker::make();
    ASSERT_TRUE(waker.ok()) << describe(waker.error());
    const auto watch = child.exit_watch();
    ASSERT_TRUE(watch.ok()) << describe(watch.error());
    std::thread other([&] { waker->wake(); });
    EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() + 60s, &*waker), WaitEnd::Woken);
    other.join();
    // A wake stays until cleared; cleared, the deadline ends the wait.
    EXPECT_EQ(*child.wait_until(std::chrono::steady_clock::time_point::max(), &*waker),
              std::nullopt);
    waker->clear();
    EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() + 50ms, &*waker),
              WaitEnd::DeadlinePassed);
    EXPECT_EQ(*child.try_wait(), std::nullopt) << "the child still runs";
    // An ended child wins over a wake.
    ASSERT_TRUE(child.terminate().ok());
    waker->wake();
    auto status = child.wait_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, kTerminated) << tied;
    EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() + 60s, &*waker), WaitEnd::Exited);
  }
}

TEST(Process, AnExitWaitEndsAtItsDeadlineWhileTheChildRuns) {
  Child child = start({"--run", "out ready", "hang"});
  EXPECT_EQ(read_line(child.stdout_pipe), "ready");
  const auto watch = child.exit_watch();
  ASSERT_TRUE(watch.ok()) << describe(watch.error());
  EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() - 1s), WaitEnd::DeadlinePassed);
  EXPECT_EQ(*watch->wait(std::chrono::steady_clock::now() + 20ms), WaitEnd::DeadlinePassed);
  EXPECT_EQ(*child.wait_until(std::chrono::steady_clock::now() + 20ms), std::nullopt);
  // The child was left alone.
  EXPECT_EQ(*child.try_wait(), std::nullopt);
  ASSERT_TRUE(child.terminate().ok());
  EXPECT_EQ(*child.wait_until(std::chrono::steady_clock::now() + 60s), kTerminated);
}

TEST(Process, ARecordWithoutAChildHasNoExitToWatch) {
  Child none;
  EXPECT_FALSE(none.exit_watch().ok());
  EXPECT_FALSE(none.wait_until(std::chrono::steady_clock::time_point::max()).ok());
  EXPECT_FALSE(ExitWatch().wait(std::chrono::steady_clock::time_point::max()).ok());
}

TEST(Process, TerminationEndsWhatTheChildStarted) {
  Child child = start({"--run", "spawn", "hang"});
  const std::int64_t grandchild = pid_on(read_line(child.stdout_pipe));
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(ends_within(grandchild, 200ms));
  ASSERT_TRUE(child.terminate().ok());
  EXPECT_TRUE(ends_within(grandchild, 30s));
  (void)child.wait();
}

TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  // Linux sends the parent-death signal when the forking thread ends: the spawn must not be
  // made by the caller's thread.
  std::optional<Child> child;
  std::thread([&] { child = start({"--run", "sleep 1000", "out alive"}); }).join();
  EXPECT_EQ(read_all(child->stdout_pipe), "alive\n");
  EXPECT_EQ(*child->wait(), (ExitStatus{ExitStatus::Kind::Exited, 0}));
}

}  // namespace
}  // namespace qv::process

// The guard's contract between real copies of the probe (probe.cpp runs only the guard), the
// same on both systems. What only one system has is in guard_posix_test.cpp (the lock file,
// the socket, the activation token, the runtime folder) and tests/windows/guard_win32_test.cpp
// (the named mutex, the hidden window, WM_COPYDATA).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process/process.h"
#include "single_instance/probe_copy.h"

namespace qv::single_instance {
namespace {

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
// Windows has no activation token.
const std::vector<std::string> kTokenEnvironment = {};
const std::string kToken;
// Ended abruptly: the job's termination, exit code 1.
const int kKilledStatus = 1;
// The mutex and the window go with the process that made them.
void expect_channel_left_behind(const fs::path&, const std::string&) {}
void expect_channel_gone(const fs::path&, const std::string&) {}
#else
const std::vector<std::string> kTokenEnvironment = {"DESKTOP_STARTUP_ID=launch-42"};
const std::string kToken = "launch-42";
const int kKilledStatus = 128 + SIGKILL;
// A copy killed abruptly leaves its socket; one that ends removes it (the lock file may stay).
void expect_channel_left_behind(const fs::path& runtime, const std::string& id) {
  EXPECT_TRUE(fs::exists(runtime / (id + "-siw")));
}
void expect_channel_gone(const fs::path& runtime, const std::string& id) {
  EXPECT_FALSE(fs::exists(runtime / (id + "-siw")));
}
#endif
// -------------------------------------------------------------------------------------------

TEST_F(Guard, ASecondCopyHandsItsLaunchOverAndEndsWithZero) {
  Probe first(runtime, id, {}, {"QV_PROBE_LAUNCHES=1"});
  ASSERT_TRUE(first.line_starting("first"));
  const fs::path cwd = runtime / "somewhere";
  fs::create_directory(cwd);
  Probe second(runtime, id, {"--open", "two words", "caf\xc3\xa9"}, kTokenEnvironment, cwd);
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.all_lines(), std::vector<std::string>{});  // never became a first copy
  EXPECT_EQ(first.line_starting("launch"), "launch " + kToken + "|" + process::native_text(cwd) +
                                               "|" + process::native_text(probe_program()) +
                                               "|--open|two words|caf\xc3\xa9");

  // Once it has let go of its names, the next copy is the first.
  EXPECT_TRUE(first.line_starting("exit"));
  EXPECT_EQ(first.exit_status(), 0);
  expect_channel_gone(runtime, id);
  Probe next(runtime, id, {}, {"QV_PROBE_LAUNCHES=0"});
  EXPECT_TRUE(next.line_starting("first"));
  EXPECT_EQ(next.exit_status(), 0);
}

TEST_F(Guard, OfCopiesStartedAtOnceExactlyOneIsFirst) {
  constexpr int kCopies = 4;
  std::vector<std::unique_ptr<Probe>> copies;
  for (int i = 0; i < kCopies; ++i)
    copies.push_back(
        std::make_unique<Probe>(runtime, id, std::vector<std::string>{std::to_string(i)}));
  // The others hand over and end with 0; the one left running is the first.
  std::vector<Probe*> running;
  for (auto& copy : copies) {
    if (!copy->line_starting("first")) {
      EXPECT_EQ(copy->exit_status(), 0);
    } else {
      running.push_back(copy.get());
    }
  }
  ASSERT_EQ(running.size(), 1u);
  for (int i = 0; i < kCopies - 1; ++i) EXPECT_TRUE(running[0]->line_starting("launch"));
}

TEST_F(Guard, ACopyKilledAbruptlyDoesNotBlockTheNext) {
  Probe killed(runtime, id);
  ASSERT_TRUE(killed.line_starting("first"));
  killed.kill();
  EXPECT_EQ(killed.exit_status(), kKilledStatus);
  expect_channel_left_behind(runtime, id);  // stale: nobody serves it
  Probe next(runtime, id);
  EXPECT_TRUE(next.line_starting("first"));
  // ... and it serves the names it took over.
  Probe third(runtime, id);
  EXPECT_EQ(third.exit_status(), 0);
  EXPECT_TRUE(next.line_starting("launch"));
}

}  // namespace
}  // namespace qv::single_instance

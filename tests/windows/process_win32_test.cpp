// The process layer on Windows alone: command-line quoting, and the job object that ends what
// a child started when this program ends, normally or killed abruptly (this test program
// re-launched as a "shell"). The contract shared with Linux is tests/process/process_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "process/process.h"
#include "support/child_output.h"
#include "support/process_ends.h"
#include "support/test_child.h"

namespace qv::process {
namespace {

using namespace std::chrono_literals;
using namespace qv::testing;
namespace fs = std::filesystem;

TEST(WindowsCommandLine, QuotesAsTheParserReadsBack) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"plain", "--no-open"}, R"(p plain --no-open)"},
      {{"with space"}, R"(p "with space")"},
      {{""}, R"(p "")"},
      {{"a\tb"}, "p \"a\tb\""},
      {{R"(say "hi")"}, R"(p "say \"hi\"")"},
      {{R"(C:\dir\)"}, R"(p C:\dir\)"},
      {{R"(C:\my dir\)"}, R"(p "C:\my dir\\")"},
      {{R"(a\\"b)"}, R"(p "a\\\\\"b")"},
      {{R"(\\server\share)"}, R"(p \\server\share)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line("p", c.arguments), c.line);
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\nodejs\node.exe)", {}),
            R"("C:\Program Files\nodejs\node.exe")");
}

// The pid on a line "<word> N".
DWORD pid_after(const std::string& line, const std::string& word) {
  EXPECT_EQ(line.rfind(word + " ", 0), 0u) << line;
  return line.rfind(word + " ", 0) == 0 ? std::stoul(line.substr(word.size() + 1)) : 0;
}

TEST(WindowsProcess, WithoutTheFlagOnlyTheChildIsTerminated) {
  auto child = spawn({.program = test_child(),
                      .arguments = {"--run", "spawn", "hang"},
                      .end_with_this_process = false});
  ASSERT_TRUE(child.ok());
  const DWORD grandchild = pid_after(read_line(child->stdout_pipe), "pid");
  ASSERT_TRUE(child->terminate().ok());
  ASSERT_TRUE(child->wait().ok());
  EXPECT_FALSE(ends_within(grandchild, 500ms));
  HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, grandchild);
  ASSERT_NE(left, nullptr);
  TerminateProcess(left, 0);
  CloseHandle(left);
}

// A shell takes its agents server, and what that started, along when it ends: killed from
// outside (TerminateProcess, as a crash or Task Manager ends it), or returning from main while
// the server still runs.
TEST(WindowsProcess, AShellTakesItsChildrenAlongHoweverItEnds) {
  const fs::path self = program_folder() / L"windows_process_tests.exe";
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "returned");
    auto shell = spawn({.program = self,
                        .arguments = {"--as-shell", killed ? "waits" : "returns"},
                        .end_with_this_process = false});
    ASSERT_TRUE(shell.ok());
    const DWORD child = pid_after(read_line(shell->stdout_pipe), "child");
    const DWORD grandchild = pid_after(read_line(shell->stdout_pipe), "pid");
    ASSERT_NE(child, 0u);
    ASSERT_NE(grandchild, 0u);
    if (killed) {
      EXPECT_FALSE(ends_within(child, 200ms));
      HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(shell->id()));
      ASSERT_NE(handle, nullptr);
      TerminateProcess(handle, 9);
      CloseHandle(handle);
    }
    EXPECT_EQ(*shell->wait(), (ExitStatus{ExitStatus::Kind::Exited, killed ? 9 : 0}));
    EXPECT_TRUE(ends_within(child, 30s));
    EXPECT_TRUE(ends_within(grandchild, 30s));
  }
}

// The "shell" of the test above: starts the child as the supervisor does, tells the two
// process ids, and then waits to be killed, or returns.
int run_as_shell(bool returns) {
  auto child = spawn({.program = test_child(), .arguments = {"--run", "spawn", "hang"}});
  if (!child) return 3;
  const std::string line = read_line(child->stdout_pipe);
  const std::string report = "child " + std::to_string(child->id()) + "\n" + line + "\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &put,
            nullptr);
  if (returns) return 0;
  for (;;) Sleep(1000);
}

}  // namespace
}  // namespace qv::process

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--as-shell")
    return qv::process::run_as_shell(std::string(argv[2]) == "returns");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

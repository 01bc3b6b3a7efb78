// Node.js for Windows (cmake/node-win.cmake) runs in the test prefix: Windows 10 there, since
// Node.js 20 refuses older versions (exit status 216), started through CreateProcessW with
// pipes of Windows' own, as the program starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"
#include "support/child_output.h"
#include "supervision/node_version.h"

namespace {

using qv::testing::run_to_end;

TEST(WindowsNode, RunsInTheTestPrefix) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;  // without the line end
  } cases[] = {
      {{"--version"}, "v" QV_NODE_WIN_VERSION},
      {{"-p", "process.platform + ' ' + require('os').release().split('.')[0]"}, "win32 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    auto child = qv::process::spawn({.program = QV_NODE_WIN_EXE, .arguments = c.arguments});
    ASSERT_TRUE(child.ok()) << child.error().message;
    auto ran = run_to_end(std::move(*child));
    // One line; its end as the C runtime writes it (--version) or as Node.js does (-p).
    if (ran.out.ends_with("\n")) ran.out.pop_back();
    if (ran.out.ends_with("\r")) ran.out.pop_back();
    EXPECT_EQ(ran.out, c.out) << ran.err;
    EXPECT_TRUE(ran.status.success()) << qv::process::exit_status_text(ran.status) << ran.err;
  }
}

// Its answer ends as the C runtime writes a line, "\r\n": read as the supervisor reads it after
// a start that failed.
TEST(WindowsNode, AnswersItsVersionAsTheSupervisorAsks) {
  const auto version = qv::supervision::ask_node_version(QV_NODE_WIN_EXE, "C:\\Windows", {});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, "v" QV_NODE_WIN_VERSION);
  EXPECT_EQ(version->major, std::stoull(QV_NODE_WIN_VERSION));
}

}  // namespace

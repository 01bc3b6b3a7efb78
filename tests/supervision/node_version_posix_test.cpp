// Asking a runtime for its version, with shell scripts as the runtime: what it answers, and
// every way of not answering, each bounded.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "support/process_ends.h"
#include "support/temp_folder.h"
#include "supervision/node_version.h"

namespace qv::supervision {

inline void PrintTo(const NodeVersion& version, std::ostream* out) {
  *out << version.major << " \"" << version.text << "\"";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_script(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

TEST(AskNodeVersion, AnAnswerOrUnknown) {
  testing::TempFolder dir;
  const std::string pids = (dir.path() / "pids").string();
  const struct {
    const char* what;
    std::string script;
    std::optional<NodeVersion> version;
  } cases[] = {
      {"an old one", "[ \"$1\" = --version ] && echo v18.19.0", NodeVersion{18, "v18.19.0"}},
      {"error output is no answer", "echo v22.1.0 >&2", std::nullopt},
      {"says nothing", "exit 0", std::nullopt},
      {"a version, then a failing exit", "echo v22.1.0; exit 1", std::nullopt},
      {"ended by a signal", "echo v22.1.0; kill -9 $$", std::nullopt},
      {"garbage", "echo 'SyntaxError: Unexpected token'", std::nullopt},
      {"more than an answer may be", "while :; do echo v22.1.0; done", std::nullopt},
      // The shell and what it started hold the output: both go when the time is up.
      {"hangs", "echo v22.1.0; /bin/sleep 600 & echo $$ $! > " + pids + "; wait", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path node = dir.path() / "bin" / "node";
    write_script(node, c.script);
    EXPECT_EQ(ask_node_version(node, "/bin:/usr/bin", {}), c.version);
  }
  std::ifstream started(pids);
  std::int64_t shell = 0, sleeper = 0;
  ASSERT_TRUE(started >> shell >> sleeper);
  EXPECT_TRUE(testing::ends_within(shell, 10s));
  EXPECT_TRUE(testing::ends_within(sleeper, 10s));

  EXPECT_EQ(ask_node_version(dir.path() / "none", "/bin", {}), std::nullopt);
}

// A version manager's shim finds its runtime through PATH and picks the version by the folder
// it runs in: it is asked as the agents server would be run.
TEST(AskNodeVersion, AskedWithTheServersPathInItsFolder) {
  testing::TempFolder dir;
  write_script(dir.path() / "shims" / "node", "exec node \"$@\"");
  write_script(dir.path() / "versions" / "node",
               "[ \"$1\" = --version ] && echo v$(/bin/cat .node-version)");
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  std::ofstream(home / ".node-version") << "21.7.3";
  EXPECT_EQ(
      ask_node_version(dir.path() / "shims" / "node", (dir.path() / "versions").string(), home),
      (NodeVersion{21, "v21.7.3"}));
}

}  // namespace
}  // namespace qv::supervision

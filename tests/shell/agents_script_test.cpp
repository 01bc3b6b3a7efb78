#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/agents_script.h"
#include "support/temp_folder.h"

namespace qv::shell {
namespace {

const std::filesystem::path kDir = "/opt/quorvane";
const std::filesystem::path kDefault = "/opt/quorvane/quorvane-agents.js";

TEST(AgentsScript, VariableOrTheCopyBesideTheProgram) {
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::filesystem::path expected;
  } cases[] = {
      {"unset", std::nullopt, kDefault},
      {"empty", "", kDefault},
      {"three blanks", "   ", kDefault},
      {"Unicode blanks only", "\xC2\xA0\t\xE3\x80\x80", kDefault},
      {"invalid UTF-8", "/srv/agents\xFF.js", kDefault},
      {"a path", "/srv/agents.js", "/srv/agents.js"},
      {"trailing blank kept", "/srv/agents.js ", "/srv/agents.js "},
      {"leading blank kept", " /srv/agents.js", " /srv/agents.js"},
      {"a variable stays literal", "$HOME/agents.js", "$HOME/agents.js"},
      {"relative stays relative", "scripts/agents.js", "scripts/agents.js"},
      {"non-ASCII path", "/srv/\xC3\xA9/agents.js", "/srv/\xC3\xA9/agents.js"},
  };
  for (const auto& c : cases) {
    const auto variable = c.variable ? std::optional<std::string_view>(*c.variable) : std::nullopt;
    EXPECT_EQ(agents_script_path(variable, kDir), c.expected) << c.what;
  }
}

// locate_agents_script reads the real environment; each case sets or clears the variable.
class LocateAgentsScript : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QV_AGENTS_SCRIPT"); }
  os::Result<std::filesystem::path> program_dir = kDir;
};

TEST_F(LocateAgentsScript, ReadsTheVariable) {
  setenv("QV_AGENTS_SCRIPT", "/srv/agents.js ", 1);
  auto path = locate_agents_script(program_dir);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/srv/agents.js ");
}

TEST_F(LocateAgentsScript, DefaultNeedsTheProgramFolder) {
  unsetenv("QV_AGENTS_SCRIPT");
  auto path = locate_agents_script(program_dir);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, kDefault);

  program_dir = os::Error{"no program path"};
  EXPECT_FALSE(locate_agents_script(program_dir).ok());
  // A usable variable does not need the folder at all.
  setenv("QV_AGENTS_SCRIPT", "/srv/agents.js", 1);
  EXPECT_TRUE(locate_agents_script(program_dir).ok());
}

// A relative value is taken from the working folder at the call, once: the path handed on is
// absolute, whether or not the file is there (the supervisor reports a missing one).
TEST_F(LocateAgentsScript, RelativeValuesUnderTheWorkingFolder) {
  const qv::testing::TempFolder folder;
  const std::filesystem::path launch = folder.path() / "launch";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directory(launch);
  std::filesystem::current_path(launch);
  for (const char* value : {"agents.js", "scripts/agents.js", "../agents.js", "--require=x", "-",
                            " /srv/agents.js", "$HOME/agents.js"}) {
    setenv("QV_AGENTS_SCRIPT", value, 1);
    auto path = locate_agents_script(program_dir);
    ASSERT_TRUE(path.ok()) << value;
    EXPECT_EQ(*path, launch / value);
    EXPECT_TRUE(path->is_absolute()) << value;
  }
  // A working folder that is gone leaves nothing to take a relative value from.
  std::filesystem::remove_all(launch);
  setenv("QV_AGENTS_SCRIPT", "agents.js", 1);
  EXPECT_FALSE(locate_agents_script(program_dir).ok());
  setenv("QV_AGENTS_SCRIPT", "/srv/agents.js", 1);
  EXPECT_TRUE(locate_agents_script(program_dir).ok());
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace qv::shell

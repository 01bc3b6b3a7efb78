// The login environment's rules as tables: the plan, the reading of the answer, the overlay for
// the agents server, Node.js discovery's search path, and the outcome's lines.
#include "supervision/login_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qv::supervision {
namespace {

using namespace std::string_literals;

// Returns the value of the first entry with that name, or nullptr when there is none, so a
// variable set to an empty value still differs from one that is not there. The pointer leads into
// the caller's environment and lasts only as long as that does.
const std::string* value_of(const Environment& environment, std::string_view name) {
  // Bound by reference: the address returned must be that of the element in the environment, not
  // of a copy that ends with the loop.
  for (const auto& [variable, value] : environment)
    if (variable == name) return &value;
  return nullptr;
}

// The rows also fix which rule wins. Turning the question off beats a terminal, and a launch token
// or GIO's own process id cancels a terminal variable: with process 4242, a GIO value of 4242
// leads to asking, while 4241 leaves TERM_PROGRAM as the sign. The shell is SHELL if it is an
// absolute path, then the password database's, then /bin/sh.
TEST(LoginPlan, WhetherToAskAndWhom) {
  // Compared in order as well as content: the switch that takes the command has to be the last
  // one, since a shell reads the command from the argument after it.
  const std::vector<std::string> posix = {"-l", "-i", "-c"};
  const std::vector<std::string> fish = {"--login", "--interactive", "--command"};
  // A row may stop early. The members it leaves out are empty, and the loop still compares them: a
  // "turned off" row thus expects neither a shell nor a sign.
  const struct {
    const char* what;
    LoginFacts facts;
    LoginResult result;  // NotNeeded: asked
    // For a row that asks, this is the shell to run; for the others, the one the outcome names. A
    // terminal row expects it empty even where SHELL is set.
    std::string shell;
    std::vector<std::string> switches;
    // Compared only in rows that do not ask.
    std::string sign;
  } cases[] = {
      {"a desktop launch",
       {.environment = {{"SHELL", "/bin/bash"}}},
       LoginResult::NotNeeded,
       "/bin/bash",
       posix},
      {"a terminal on a stream",
       {.terminal_stream = "standard error", .environment = {{"SHELL", "/bin/bash"}}},
       LoginResult::FromTerminal,
       "",
       {},
       "standard error is a terminal"},
      {"a multiplexer",
       {.environment = {{"SHELL", "/bin/bash"}, {"TMUX", "/tmp/tmux-1/default,1,0"}}},
       LoginResult::FromTerminal,
       "",
       {},
       "TMUX is set"},
      {"an empty sign is still one",
       {.environment = {{"VTE_VERSION", ""}}},
       LoginResult::FromTerminal,
       "",
       {},
       "VTE_VERSION is set"},
      {"TERM alone is no sign",
       {.environment = {{"TERM", "xterm-256color"}, {"SHELL", "/bin/zsh"}}},
       LoginResult::NotNeeded,
       "/bin/zsh",
       posix},
      {"a sign beside a launch token came through the session",
       {.environment = {{"VTE_VERSION", "7006"},
                        {"XDG_ACTIVATION_TOKEN", "t"},
                        {"SHELL", "/bin/dash"}}},
       LoginResult::NotNeeded,
       "/bin/dash",
       posix},
      {"beside GIO's launch of this process",
       {.environment = {{"TERM_PROGRAM", "vscode"}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "4242"}},
        .process_id = 4242},
       LoginResult::NotNeeded,
       "/bin/sh",
       posix},
      {"beside GIO's launch of another process",
       {.environment = {{"TERM_PROGRAM", "vscode"}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "4241"}},
        .process_id = 4242},
       LoginResult::FromTerminal,
       "",
       {},
       "TERM_PROGRAM is set"},
      {"an empty launch token is none",
       {.environment = {{"STY", "1.pts-0"}, {"DESKTOP_STARTUP_ID", ""}}},
       LoginResult::FromTerminal,
       "",
       {},
       "STY is set"},
      {"turned off",
       {.environment = {{"QV_LOGIN_ENVIRONMENT", "0"}, {"SHELL", "/bin/bash"}}},
       LoginResult::TurnedOff},
      {"turned off, from a terminal",
       {.terminal_stream = "standard input", .environment = {{"QV_LOGIN_ENVIRONMENT", "0"}}},
       LoginResult::TurnedOff},
      {"any other value leaves it on",
       {.environment = {{"QV_LOGIN_ENVIRONMENT", "no"}, {"SHELL", "/bin/ksh"}}},
       LoginResult::NotNeeded,
       "/bin/ksh",
       posix},
      {"the password database's shell",
       {.password_shell = "/usr/bin/fish"},
       LoginResult::NotNeeded,
       "/usr/bin/fish",
       fish},
      {"SHELL before the password database",
       {.environment = {{"SHELL", "/usr/bin/zsh"}}, .password_shell = "/bin/bash"},
       LoginResult::NotNeeded,
       "/usr/bin/zsh",
       posix},
      {"a relative SHELL names nothing",
       {.environment = {{"SHELL", "bash"}}, .password_shell = "/bin/bash"},
       LoginResult::NotNeeded,
       "/bin/bash",
       posix},
      {"an empty SHELL names nothing",
       {.environment = {{"SHELL", ""}}, .password_shell = ""},
       LoginResult::NotNeeded,
       "/bin/sh",
       posix},
      {"nothing named", {}, LoginResult::NotNeeded, "/bin/sh", posix},
      {"an unknown shell",
       {.environment = {{"SHELL", "/usr/bin/nu"}}},
       LoginResult::UnknownShell,
       "/usr/bin/nu"},
      {"a name that only ends like one",
       {.environment = {{"SHELL", "/usr/bin/xbash"}}},
       LoginResult::UnknownShell,
       "/usr/bin/xbash"},
  };
  for (const auto& c : cases) {
    const LoginPlan plan = plan_login_ask(c.facts);
    // NotNeeded stands for a plan that asks, so these rows are checked through plan.ask and the
    // rest through plan.outcome.
    if (c.result == LoginResult::NotNeeded) {
      // Fatal, because the next lines read through plan.ask. The message adds the outcome's log
      // line, which tells why the plan refused.
      ASSERT_TRUE(plan.ask) << c.what << ": " << login_log_line(plan.outcome);
      EXPECT_EQ(plan.ask->shell, c.shell) << c.what;
      EXPECT_EQ(plan.ask->switches, c.switches) << c.what;
      // One limit for every shell, whichever switches it takes.
      EXPECT_EQ(plan.ask->time_limit, kLoginShellTimeLimit) << c.what;
      continue;
    }
    ASSERT_FALSE(plan.ask) << c.what;
    EXPECT_EQ(plan.outcome.result, c.result) << c.what;
    EXPECT_EQ(plan.outcome.shell, c.shell) << c.what;
    EXPECT_EQ(plan.outcome.sign, c.sign) << c.what;
  }
}

// Only the two launch tokens go, and the three other variables keep their order. DISPLAY stays
// here, although login_overlay later leaves it out of what the server gets: what the shell is
// given and what is taken back from it follow different rules.
TEST(LoginPlan, TheShellGetsTheEnvironmentButTheLaunchTokensAndStartsAtHome) {
  const LoginPlan plan = plan_login_ask({.environment = {{"HOME", "/home/u"},
                                                         {"DESKTOP_STARTUP_ID", "id"},
                                                         {"OPENAI_API_KEY", "k"},
                                                         {"XDG_ACTIVATION_TOKEN", "t"},
                                                         {"DISPLAY", ":1"}}});
  ASSERT_TRUE(plan.ask);
  EXPECT_EQ(plan.ask->environment,
            (Environment{{"HOME", "/home/u"}, {"OPENAI_API_KEY", "k"}, {"DISPLAY", ":1"}}));
  EXPECT_EQ(plan.ask->home, "/home/u");
  // With no facts at all there is still an ask, as the "nothing named" row above expects. A
  // missing HOME gives an empty home.
  EXPECT_EQ(plan_login_ask({}).ask->home, "");
}

// Fixed markers, so that the tables and the command's text can be written out. Each is "qv" and 32
// hexadecimal digits, 34 characters: the row with a marker cut short keeps 20 of them, and the
// command below splits each into 17 and 17.
const LoginMarkers kMarkers{"qv0123456789abcdef0123456789abcdef",
                            "qvfedcba9876543210fedcba9876543210"};

// The end marker is looked for only after the first start marker, and the first one found closes
// the list: in start, A=1, end, B=2, end, only A is read. Between the markers each entry must end
// with a NUL and have a valid name before its first "=", and the first entry of a name wins.
TEST(LoginOutput, OnlyWellFormedEntriesBetweenTheMarkers) {
  const std::string& start = kMarkers.start;
  const std::string& end = kMarkers.end;
  const struct {
    const char* what;
    // The s suffix keeps the NULs inside the literals; without it the text would stop at the first
    // one. The literal before "1A=x" is split because \0 followed by 1 would be read as the single
    // escape \01.
    std::string output;
    // No value means that the pair of markers was not found, while an empty environment means that
    // it was, with nothing usable between.
    std::optional<Environment> variables;
  } cases[] = {
      {"entries", start + "A=1\0B=two words\0"s + end, Environment{{"A", "1"}, {"B", "two words"}}},
      {"noise before and after", "motd\0X=1\0"s + start + "A=1\0"s + end + "Y=2\0"s,
       Environment{{"A", "1"}}},
      {"no start marker", "A=1\0"s + end, std::nullopt},
      {"no end marker", start + "A=1\0"s, std::nullopt},
      {"the end marker only before the start", end + start + "A=1\0"s, std::nullopt},
      {"a marker cut short", start.substr(0, 20) + "A=1\0"s + end, std::nullopt},
      {"the first start, the first end after it", start + "A=1\0"s + end + "B=2\0"s + end,
       Environment{{"A", "1"}}},
      {"nothing between", start + end, Environment{}},
      {"values keep every byte but NUL", start + "A=b=c\0E=\0K=\x01\xff\n\0"s + end,
       Environment{{"A", "b=c"}, {"E", ""}, {"K", "\x01\xff\n"}}},
      {"names that are not names",
       start +
           "=x\0noequals\0"
           "1A=x\0A-B=x\0A B=x\0\xc3\xa9=x\0A\n=x\0_ok9=1\0"s +
           end,
       Environment{{"_ok9", "1"}}},
      {"a second entry of a name", start + "A=1\0A=2\0"s + end, Environment{{"A", "1"}}},
      {"an unended last piece", start + "A=1\0C=3"s + end, Environment{{"A", "1"}}},
      {"marker-looking text is text",
       "qv00000000000000000000000000000000\0FAKE=1\0"s + start + "A=1\0"s +
           "qv11111111111111111111111111111111\0"s + end,
       Environment{{"A", "1"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_login_output(c.output, kMarkers), c.variables) << c.what;
}

// The parser takes the first start marker it meets. If the command held one whole, a shell that
// printed its command line would put a false start into the output ahead of the real one.
TEST(LoginOutput, TheCommandNeverHoldsAMarkerWhole) {
  const std::string command = login_command(kMarkers);
  EXPECT_EQ(command.find(kMarkers.start), std::string::npos);
  EXPECT_EQ(command.find(kMarkers.end), std::string::npos);
  // With -0, env ends each entry with a NUL, the only end of an entry the parser accepts; values
  // may then hold line feeds.
  EXPECT_NE(command.find("/usr/bin/env -0"), std::string::npos);
  // printf joins the two halves of each marker only when it runs. The programs are named by full
  // path, so the PATH that the user's startup files set has no part in finding them.
  EXPECT_EQ(command,
            "/usr/bin/printf '%s%s' 'qv0123456789abcde' 'f0123456789abcdef'; /usr/bin/env -0; "
            "/usr/bin/printf '%s%s' 'qvfedcba987654321' '0fedcba9876543210'");
}

// Each name goes in with the same value, as only its presence in the overlay is checked. The
// table's order matters too, because the last checks compare the overlay's ends with its first and
// last rows.
TEST(LoginOverlay, TheLoginShellWinsButOverWhatTheSessionAndTheShellOwn) {
  const struct {
    const char* name;
    bool laid_over;
  } cases[] = {
      {"OPENAI_API_KEY", true},
      {"NODE_EXTRA_CA_CERTS", true},
      {"https_proxy", true},
      {"NODE_OPTIONS", true},
      {"HOME", true},
      {"SSH_AUTH_SOCK", true},
      {"DISPLAY", false},
      {"WAYLAND_DISPLAY", false},
      {"XDG_RUNTIME_DIR", false},
      {"DBUS_SESSION_BUS_ADDRESS", false},
      {"DESKTOP_STARTUP_ID", false},
      {"XDG_ACTIVATION_TOKEN", false},
      {"QV_AGENTS_SCRIPT", false},
      {"QV_LOGIN_ENVIRONMENT", false},
      {"SHLVL", false},
      {"PWD", false},
      {"OLDPWD", false},
      {"_", false},
      {"PATH", false},               // Node.js discovery makes the server's PATH
      {"GIO_EXTRA_MODULES", false},  // the shell's own: the user's value reaches the server
      {"QV", true},                  // not a QV_ variable
  };
  Environment login;
  for (const auto& c : cases) login.emplace_back(c.name, "login");
  // The second argument names further variables to leave out. GIO_EXTRA_MODULES is missing from
  // the overlay because it is listed here.
  const Environment overlay = login_overlay(login, {"GIO_EXTRA_MODULES"});
  for (const auto& c : cases)
    EXPECT_EQ(value_of(overlay, c.name) != nullptr, c.laid_over) << c.name;
  // In the login shell's order.
  EXPECT_EQ(overlay.front().first, "OPENAI_API_KEY");
  // QV is the table's last row and is laid over, so it ends the overlay. A new row that is laid
  // over belongs before it, or this check has to change.
  EXPECT_EQ(overlay.back().first, "QV");
}

// The result decides, not whether variables are there: a timed-out ask that holds some still gives
// nothing. A used one passes through the same exclusions as above, which is why DISPLAY is gone.
TEST(LoginOverlay, NothingFromAnAskNotUsed) {
  const LoginEnvironment failed{.outcome = {.result = LoginResult::TimedOut},
                                .variables = {{"OPENAI_API_KEY", "k"}}};
  EXPECT_TRUE(agents_server_overlay(failed).empty());
  const LoginEnvironment used{.outcome = {.result = LoginResult::Used},
                              .variables = {{"OPENAI_API_KEY", "k"}, {"DISPLAY", ":5"}}};
  EXPECT_EQ(agents_server_overlay(used), (Environment{{"OPENAI_API_KEY", "k"}}));
}

// Login entries come first, then the inherited ones not yet there; empty entries and repeats are
// dropped. For "/a::/a:/b:" and "/b:/c:/c", the login part gives /a and /b, and the inherited part
// adds only /c.
TEST(LoginSearchPath, TheLoginShellsEntriesFirstThenWhatOnlyTheLauncherHad) {
  const struct {
    std::optional<std::string_view> login;
    std::optional<std::string_view> inherited;
    // Without a value only when both sides are missing. One missing or empty side leaves the
    // other's entries.
    std::optional<std::string> merged;
  } cases[] = {
      {"/home/u/.nvm/versions/node/v22.1.0/bin:/usr/local/bin:/usr/bin:/bin",
       "/usr/bin:/opt/launcher/bin:/bin:/usr/games",
       "/home/u/.nvm/versions/node/v22.1.0/bin:/usr/local/bin:/usr/bin:/bin:/opt/launcher/bin:/usr/"
       "games"},
      {std::nullopt, "/usr/bin:/bin", "/usr/bin:/bin"},
      {"/a:/b", std::nullopt, "/a:/b"},
      {"/a::/a:/b:", "/b:/c:/c", "/a:/b:/c"},
      {"", "/a", "/a"},
      {"/a/", "/a", "/a/:/a"},  // texts, as discovery compares them
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merged_search_path(c.login, c.inherited), c.merged)
        << c.login.value_or("(none)") << " + " << c.inherited.value_or("(none)");
}

// The texts spell out limits kept elsewhere: "5 s" comes from kLoginShellTimeLimit and changes
// with it, while the 300 ms row shows a limit that is not in whole seconds.
TEST(LoginOutcome, OneLineForTheLogAndOneForCopyDetails) {
  const struct {
    LoginOutcome outcome;
    std::string log;
    // Empty means the same line as the log's. Only the Used row differs: its details leave out the
    // number of variables and the shell's path.
    std::string details;
  } cases[] = {
      {{.result = LoginResult::Used, .shell = "/bin/bash", .variables = 31},
       "login environment: used, with 31 variables from /bin/bash",
       "login environment: used"},
      {{.result = LoginResult::FromTerminal, .sign = "TMUX is set"},
       "login environment: not asked: started from a terminal (TMUX is set)",
       ""},
      {{.result = LoginResult::TurnedOff},
       "login environment: not asked: turned off (QV_LOGIN_ENVIRONMENT=0)",
       ""},
      {{.result = LoginResult::UnknownShell, .shell = "/usr/bin/nu"},
       "login environment: not asked: unknown shell /usr/bin/nu",
       ""},
      {{.result = LoginResult::TimedOut, .shell = "/bin/bash", .time_limit = kLoginShellTimeLimit},
       "login environment: failed: /bin/bash timed out after 5 s",
       ""},
      {{.result = LoginResult::TimedOut,
        .shell = "/bin/bash",
        .time_limit = std::chrono::milliseconds(300)},
       "login environment: failed: /bin/bash timed out after 300 ms",
       ""},
      {{.result = LoginResult::ExitFailed,
        .shell = "/bin/zsh",
        .status = {process::ExitStatus::Kind::Exited, 1}},
       "login environment: failed: /bin/zsh ended with exit code: 1",
       ""},
      {{.result = LoginResult::NoEndMarker, .shell = "/bin/sh"},
       "login environment: failed: /bin/sh exited without the end marker",
       ""},
      {{.result = LoginResult::OutputTooLarge, .shell = "/bin/sh"},
       "login environment: failed: /bin/sh printed over 1 MiB",
       ""},
      {{.result = LoginResult::CouldNotStart,
        .shell = "/bin/nosuch",
        .error = os::Error{"execve", 2}},
       "login environment: failed: could not start /bin/nosuch: No such file or directory (os "
       "error 2)",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_log_line(c.outcome), c.log);
    EXPECT_EQ(login_details(c.outcome), c.details.empty() ? c.log : c.details);
  }
}

}  // namespace
}  // namespace qv::supervision

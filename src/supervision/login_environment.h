// The environment the user's terminal has, asked of the user's login shell once at start, for
// the agents server and Node.js discovery.
//
// A program started from the applications menu gets the desktop session's environment: what the
// user's ~/.profile, ~/.bashrc, ~/.zshrc or fish configuration export (API keys, proxies,
// NODE_EXTRA_CA_CERTS, nvm's PATH) is missing there. When this process was not started from a
// terminal, the login shell is run once as a login and interactive shell, with no terminal, to
// print its environment between two random markers; what it gives is laid over this process's
// environment for the agents server only. This process keeps its own environment.
//
// Three steps, so that the environment is read before other threads may change it and the
// shell runs beside the toolkit's start-up:
//   1. plan_login_environment(): main thread, early (reads the environment, the streams and the
//      password database); says whether to ask, and whom.
//   2. login_environment(plan): any thread; runs the shell, bounded by the plan's time limit.
//   3. agents_server_overlay() / node_search_path(): what the agents server's start takes from
//      it.
//
// Linux only: on Windows programs get the user's environment from the system, so the plan there
// is never to ask. The rules (plan_login_ask, the command, the parsing, the overlay, the search
// path) are pure functions, built on both systems.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"
#include "process/process.h"

namespace qv::supervision {

/// Variables in order, as SpawnOptions::set_environment holds them.
using Environment = std::vector<std::pair<std::string, std::string>>;

/// The variable that turns the ask off: "0" turns it off, anything else leaves it on.
inline constexpr std::string_view kLoginEnvironmentVariable = "QV_LOGIN_ENVIRONMENT";

/// How long the login shell may take. A shell that waits for a password or for its standard
/// input, or an rc file that runs something slow, must not hold the agents server back for
/// long: 5 s is well past what an ordinary rc file takes (about 10 ms for Debian's ~/.bashrc;
/// nvm's lines add a few hundred) and short enough that a start that waits for it still reads as
/// a slow start, not a hang.
inline constexpr std::chrono::milliseconds kLoginShellTimeLimit{5000};

/// What the shell may print at most, rc files' output included: far above any real environment
/// (a few KiB), and small enough to keep in memory.
inline constexpr std::size_t kLoginOutputLimit = 1024 * 1024;

/// What happened to the ask.
enum class LoginResult {
  Used,            ///< the login shell's variables are laid over the agents server's
  FromTerminal,    ///< not asked: this process was started from a terminal
  TurnedOff,       ///< not asked: QV_LOGIN_ENVIRONMENT=0
  UnknownShell,    ///< not asked: a shell whose switches are not known
  NotNeeded,       ///< not asked: Windows, where the system gives the user's environment
  TimedOut,        ///< failed: the time limit passed first
  ExitFailed,      ///< failed: the shell did not exit with status 0
  NoEndMarker,     ///< failed: the shell exited without printing its environment whole
  OutputTooLarge,  ///< failed: more than kLoginOutputLimit bytes
  CouldNotStart,   ///< failed: the shell could not be started
};

/// The outcome, for the agents server's log and Copy details. Never holds a value of a
/// variable; at most names.
struct LoginOutcome {
  LoginResult result = LoginResult::NotNeeded;
  std::string shell;                        ///< the shell asked, or the unknown one
  std::string sign;                         ///< FromTerminal: what showed the terminal
  std::size_t variables = 0;                ///< Used: how many the shell gave
  process::ExitStatus status;               ///< ExitFailed
  std::chrono::milliseconds time_limit{0};  ///< TimedOut
  os::Error error;                          ///< CouldNotStart

  bool used() const noexcept { return result == LoginResult::Used; }
};

/// One line for the agents server's log, e.g. "login environment: used, with 31 variables from
/// /bin/bash", "login environment: not asked: started from a terminal (standard input is a
/// terminal)", "login environment: failed: /bin/bash timed out after 5 s".
std::string login_log_line(const LoginOutcome& outcome);

/// The line Copy details carries: "login environment: used", or the log line.
std::string login_details(const LoginOutcome& outcome);

/// What the plan is made from: facts of this process.
struct LoginFacts {
  /// Which standard stream is a terminal ("standard input", ...); empty when none is.
  std::string terminal_stream;
  /// This process's environment as the programs it starts get it (what it set for itself alone
  /// back as the user had it).
  Environment environment;
  /// The login shell in the user's entry of the password database; nothing when there is none.
  std::optional<std::string> password_shell;
  /// This process's id, for GIO's launch mark.
  std::int64_t process_id = 0;
};

/// The login shell to run: a program, its arguments (the command last) and its environment.
struct LoginShellAsk {
  std::string shell;                  ///< absolute path
  std::vector<std::string> switches;  ///< before the command, e.g. {"-l", "-i", "-c"}
  Environment environment;            ///< the shell's environment
  std::string home;                   ///< its working folder; empty: this process's own
  std::chrono::milliseconds time_limit = kLoginShellTimeLimit;
};

/// Either an ask to make, or why there is none.
struct LoginPlan {
  std::optional<LoginShellAsk> ask;
  LoginOutcome outcome;  ///< when there is no ask
};

/// The variables whose presence says this process runs in a terminal, though none of its
/// streams is one (a program started from a terminal with its output sent to a file, or
/// through nohup): set by terminal emulators, multiplexers and remote logins for the programs in
/// them, and not by a desktop session or its launchers. Not TERM: display managers and sessions
/// started from a console (startx) may carry it, and a launcher keeps what its session has.
const std::vector<std::string_view>& terminal_signs();

/// The marks a launcher leaves on the one program it starts: the startup-notification and
/// activation tokens (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), and GIO's
/// GIO_LAUNCHED_DESKTOP_FILE_PID naming this very process. Where one is set, a terminal sign
/// came through the session (a session that imported a terminal's environment, as
/// `systemctl --user import-environment` does), not from a terminal, and is not heeded.
/// The name of the first mark found; nothing when there is none. Pure.
std::optional<std::string_view> launch_mark(const Environment& environment,
                                            std::int64_t process_id);

/// The switches of a login, interactive shell that runs one command, by the shell's file name:
/// "-l -i -c" for bash, zsh, sh, dash and ksh; "--login --interactive --command" for fish;
/// nothing for any other.
std::optional<std::vector<std::string>> login_switches(std::string_view shell);

/// The plan: not asked when a stream is a terminal or a terminal sign is set (and no launch
/// mark), or when
/// QV_LOGIN_ENVIRONMENT is "0"; otherwise the shell named by SHELL (an absolute path), else the
/// password database's (an absolute path), else /bin/sh, asked when its switches are known. The
/// shell's environment is `facts.environment` without DESKTOP_STARTUP_ID and
/// XDG_ACTIVATION_TOKEN (this process's launch token is its own windows', never a window an rc
/// file opens); its working folder is HOME. Pure.
LoginPlan plan_login_ask(const LoginFacts& facts);

/// plan_login_ask() over this process's facts. Main thread, before any thread that may change
/// the environment starts (the toolkit's start-up does). Windows: the plan is not to ask
/// (NotNeeded).
LoginPlan plan_login_environment();

/// The markers of one ask. Random per ask (128 bits each), so that an rc file's output cannot
/// hold them.
struct LoginMarkers {
  std::string start;
  std::string end;
};

/// The command the shell runs: the start marker, `/usr/bin/env -0`, the end marker, each
/// printed by a program named by its absolute path (a path is never an rc file's alias or
/// function). Each marker is printed from two halves, so that the command's own text (which an
/// rc file may echo, or a shell trace print) never holds it whole. Valid in the POSIX shells and
/// in fish.
std::string login_command(const LoginMarkers& markers);

/// The variables between the first start marker and the first end marker after it: NUL-ended
/// NAME=value entries. Dropped: an entry without "=", with an empty name or one that is not a
/// variable name ([A-Za-z_][A-Za-z0-9_]*), an unended last piece, and a second entry of a name.
/// Nothing when either marker is missing. Pure.
std::optional<Environment> parse_login_output(std::string_view output, const LoginMarkers& markers);

/// What an ask gave: the outcome, and the variables when it was Used.
struct LoginEnvironment {
  LoginOutcome outcome;
  Environment variables;
};

/// Runs `ask`: the shell in a session of its own (so no controlling terminal, and a process
/// group of its own), standard input /dev/null, standard error /dev/null, standard output a
/// pipe; fresh markers. The answer is complete once the end marker has been read and the shell
/// has exited (the pipe's end is not waited for: an rc file's daemon may hold it); then
/// everything left in the shell's process group is killed (SIGKILL), before the shell is
/// reaped, so the group's number is still the shell's. A daemon that made a session of its own
/// (ssh-agent, gpg-agent) left the group on purpose and is let be. The time limit, or output
/// over kLoginOutputLimit, ends the shell and its group at once. The shell is also killed if
/// the calling thread ends first. Any thread; blocks until done. Windows: NotNeeded.
LoginEnvironment ask_login_shell(const LoginShellAsk& ask);

/// The plan carried out: its ask when it has one, otherwise its outcome. Any thread.
LoginEnvironment login_environment(const LoginPlan& plan);

/// The names the agents server keeps from this process's environment whatever the login shell
/// says: the desktop session's own (DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
/// DBUS_SESSION_BUS_ADDRESS, DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), the shell's state
/// (SHLVL, PWD, OLDPWD, _) and PATH, which Node.js discovery makes.
const std::vector<std::string_view>& names_kept_from_session();

/// The variables to set over this process's environment (as spawn() hands it to a child) for
/// the agents server: `login`'s, in its order, without the names kept from the session, the
/// QV_ variables and `own_names` (what this process set for itself alone, which the child gets as
/// the user had it). Pure.
Environment login_overlay(const Environment& login, const std::vector<std::string>& own_names);

/// login_overlay() of an ask's variables, with this process's own names (os/own_variables):
/// what the agents server's SpawnOptions::set_environment takes, beside its PATH. Empty when the
/// ask was not used. Any thread, once the own variables are set.
Environment agents_server_overlay(const LoginEnvironment& login);

/// The PATH Node.js discovery searches: `login_path`'s entries first, then each entry of
/// `inherited_path` that `login_path` lacks, in order; empty entries and repeats dropped.
/// Nothing when both are nothing. Pure.
std::optional<std::string> merged_search_path(std::optional<std::string_view> login_path,
                                              std::optional<std::string_view> inherited_path);

/// merged_search_path() of the ask's PATH (when Used and valid UTF-8) and this process's PATH
/// (when valid UTF-8): what find_node_on_path() takes. Any thread.
std::optional<std::string> node_search_path(const LoginEnvironment& login);

}  // namespace qv::supervision

// The login environment's rules: whether to ask and whom, the command, reading the answer, and
// what the agents server takes from it. Pure, on both systems; login_environment_posix.cpp runs
// the shell.
#include "supervision/login_environment.h"

#include <algorithm>

#include "os/environment.h"
#include "text/utf8.h"

namespace qv::supervision {
namespace {

// The first match wins when a name repeats, and null (absent) stays distinct from an empty value.
// The pointer leads into `environment`, so it holds only while that vector is neither changed nor
// destroyed.
const std::string* find_value(const Environment& environment, std::string_view name) {
  for (const auto& [variable, value] : environment)
    if (variable == name) return &value;
  return nullptr;
}

// Stricter than find_value(): a variable present with an empty value counts as not set.
// launch_mark() needs this for its tokens, while plan_login_ask() takes a terminal sign by
// presence alone.
bool is_set(const Environment& environment, std::string_view name) {
  const std::string* value = find_value(environment, name);
  return value != nullptr && !value->empty();
}

// Plain ASCII ranges, so the locale has no say. A name such as bash's exported function
// `BASH_FUNC_x%%` is refused for its percent signs.
bool is_variable_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// A path that ends in a slash gives an empty name, which login_switches() does not know.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whole seconds are shortened, the rest stay exact: 5000 gives "5 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// The entries are views into `list`, whose text must outlive them. "/a::/b:" gives "/a" and "/b".
std::vector<std::string_view> split_path(std::string_view list) {
  std::vector<std::string_view> entries;
  for (;;) {
    const auto at = list.find(':');
    // For the last entry `at` is npos, and substr(0, npos) takes the whole remainder, so it needs
    // no case of its own.
    if (!list.substr(0, at).empty()) entries.push_back(list.substr(0, at));
    if (at == std::string_view::npos) return entries;
    list.remove_prefix(at + 1);
  }
}

}  // namespace

std::string login_log_line(const LoginOutcome& outcome) {
  std::string line = "login environment: ";
  switch (outcome.result) {
    case LoginResult::Used:
      return line + "used, with " + std::to_string(outcome.variables) + " variables from " +
             outcome.shell;
    case LoginResult::FromTerminal:
      return line + "not asked: started from a terminal (" + outcome.sign + ")";
    case LoginResult::TurnedOff:
      return line + "not asked: turned off (" + std::string(kLoginEnvironmentVariable) + "=0)";
    case LoginResult::UnknownShell:
      return line + "not asked: unknown shell " + outcome.shell;
    case LoginResult::NotNeeded:
      return line + "not asked: the system gives programs the user's environment";
    case LoginResult::TimedOut:
      return line + "failed: " + outcome.shell + " timed out after " +
             duration_text(outcome.time_limit);
    case LoginResult::ExitFailed:
      return line + "failed: " + outcome.shell + " ended with " +
             process::exit_status_text(outcome.status);
    case LoginResult::NoEndMarker:
      return line + "failed: " + outcome.shell + " exited without the end marker";
    case LoginResult::OutputTooLarge:
      return line + "failed: " + outcome.shell + " printed over " +
             std::to_string(kLoginOutputLimit / (1024 * 1024)) + " MiB";
    case LoginResult::CouldNotStart:
      return line + "failed: " + process::start_failure_text(outcome.shell, outcome.error);
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new result lacks its line.
  return line;
}

std::string login_details(const LoginOutcome& outcome) {
  return outcome.used() ? "login environment: used" : login_log_line(outcome);
}

// The order matters when several are set: plan_login_ask() reports the first one present, so
// TERM_PROGRAM is named before TMUX.
const std::vector<std::string_view>& terminal_signs() {
  static const std::vector<std::string_view> signs = {
      "TERM_PROGRAM",         // Apple's Terminal, iTerm2, VS Code's, WezTerm, tmux, ghostty
      "VTE_VERSION",          // every VTE terminal: GNOME's, Tilix, xfce4-terminal, Terminator
      "KONSOLE_VERSION",      // Konsole
      "KITTY_WINDOW_ID",      // kitty
      "ALACRITTY_WINDOW_ID",  // Alacritty
      "WEZTERM_PANE",         // WezTerm
      "TMUX",                 // tmux
      "STY",                  // GNU screen
      "SSH_TTY",              // a login over ssh with a terminal
      "INSIDE_EMACS",         // Emacs's shell and terminal buffers
  };
  return signs;
}

// The view returned is of a literal here, not of `environment`, so it stays valid after the
// environment is gone.
std::optional<std::string_view> launch_mark(const Environment& environment,
                                            std::int64_t process_id) {
  for (std::string_view token : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (is_set(environment, token)) return token;
  constexpr std::string_view kGioPid = "GIO_LAUNCHED_DESKTOP_FILE_PID";
  // The variable is inherited, so its presence proves nothing; the number must be this process's.
  // A terminal launched as 4000 passes "4000" on to a program 4200 started in it, and there it is
  // no mark.
  if (const std::string* pid = find_value(environment, kGioPid))
    if (*pid == std::to_string(process_id)) return kGioPid;
  return std::nullopt;
}

// The file name must match exactly: "/usr/bin/zsh" is known, "/opt/bash-5" is not. The switch that
// takes the command comes last, because start_shell() appends the command right after these.
std::optional<std::vector<std::string>> login_switches(std::string_view shell) {
  const std::string_view name = file_name(shell);
  for (std::string_view posix : {"bash", "zsh", "sh", "dash", "ksh"})
    if (name == posix) return std::vector<std::string>{"-l", "-i", "-c"};
  if (name == "fish") return std::vector<std::string>{"--login", "--interactive", "--command"};
  return std::nullopt;
}

// The checks run in order and the first that applies gives the reported reason: turned off, then a
// terminal stream, then a terminal sign, then an unknown shell. A launch mark waives only the
// signs, never a stream that is a terminal.
LoginPlan plan_login_ask(const LoginFacts& facts) {
  const Environment& environment = facts.environment;
  auto not_asked = [](LoginOutcome outcome) { return LoginPlan{.outcome = std::move(outcome)}; };
  if (const std::string* off = find_value(environment, kLoginEnvironmentVariable);
      off && *off == "0")
    return not_asked({.result = LoginResult::TurnedOff});
  if (!facts.terminal_stream.empty())
    return not_asked(
        {.result = LoginResult::FromTerminal, .sign = facts.terminal_stream + " is a terminal"});
  if (!launch_mark(environment, facts.process_id))
    for (std::string_view sign : terminal_signs())
      if (find_value(environment, sign))
        return not_asked(
            {.result = LoginResult::FromTerminal, .sign = std::string(sign) + " is set"});

  // A SHELL without a leading slash, such as "bash", falls through to the password database. An
  // absolute but unknown one does not: the plan ends as UnknownShell, with no second choice tried.
  std::string shell = "/bin/sh";
  if (const std::string* named = find_value(environment, "SHELL"); named && named->starts_with('/'))
    shell = *named;
  else if (facts.password_shell && facts.password_shell->starts_with('/'))
    shell = *facts.password_shell;
  std::optional<std::vector<std::string>> switches = login_switches(shell);
  if (!switches) return not_asked({.result = LoginResult::UnknownShell, .shell = shell});

  // `shell` is moved from here, so the switches and the UnknownShell outcome above must have been
  // made from it already.
  LoginShellAsk ask{.shell = std::move(shell), .switches = std::move(*switches)};
  for (const auto& variable : environment)
    if (variable.first != "DESKTOP_STARTUP_ID" && variable.first != "XDG_ACTIVATION_TOKEN")
      ask.environment.push_back(variable);
  if (const std::string* home = find_value(environment, "HOME")) ask.home = *home;
  return LoginPlan{.ask = std::move(ask)};
}

// The markers go between single quotes unescaped, so they must hold no quote; random_marker()
// makes them of "qv" and hex digits. Its 34 characters split into 17 and 17.
std::string login_command(const LoginMarkers& markers) {
  auto print = [](const std::string& marker) {
    const std::size_t half = marker.size() / 2;
    return "/usr/bin/printf '%s%s' '" + marker.substr(0, half) + "' '" + marker.substr(half) + "'";
  };
  return print(markers.start) + "; /usr/bin/env -0; " + print(markers.end);
}

std::optional<Environment> parse_login_output(std::string_view output,
                                              const LoginMarkers& markers) {
  const auto start = output.find(markers.start);
  // An empty marker would be found at once at any position, hence the test beside npos.
  if (start == std::string_view::npos || markers.start.empty()) return std::nullopt;
  const auto first = start + markers.start.size();
  // Searching from the end of the start marker ignores an end marker printed earlier and keeps the
  // range from running backwards.
  const auto end = output.find(markers.end, first);
  if (end == std::string_view::npos || markers.end.empty()) return std::nullopt;
  std::string_view entries = output.substr(first, end - first);

  Environment variables;
  for (;;) {
    // Values may hold newlines, so only NUL ends an entry.
    const auto stop = entries.find('\0');
    if (stop == std::string_view::npos) break;  // an unended piece is not env's
    const std::string_view entry = entries.substr(0, stop);
    entries.remove_prefix(stop + 1);
    // Only the first "=" divides: "A=b=c" is A with the value "b=c".
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    if (!is_variable_name(name) || find_value(variables, name)) continue;
    variables.emplace_back(std::string(name), std::string(entry.substr(equals + 1)));
  }
  return variables;
}

// When there is an ask, `plan.outcome` is still its default and is not read.
LoginEnvironment login_environment(const LoginPlan& plan) {
  if (plan.ask) return ask_login_shell(*plan.ask);
  return {.outcome = plan.outcome};
}

// login_overlay() leaves these out, so for a name added here the child keeps this process's value,
// or its lack of one.
const std::vector<std::string_view>& names_kept_from_session() {
  static const std::vector<std::string_view> names = {
      "DISPLAY",
      "WAYLAND_DISPLAY",
      "XDG_RUNTIME_DIR",
      "DBUS_SESSION_BUS_ADDRESS",
      "DESKTOP_STARTUP_ID",
      "XDG_ACTIVATION_TOKEN",
      "SHLVL",
      "PWD",
      "OLDPWD",
      "_",
      "PATH",
  };
  return names;
}

// The overlay only adds or replaces: a variable the login shell lacks is not removed from the
// child.
Environment login_overlay(const Environment& login, const std::vector<std::string>& own_names) {
  const std::vector<std::string_view>& kept = names_kept_from_session();
  Environment overlay;
  for (const auto& variable : login) {
    const std::string& name = variable.first;
    if (name.starts_with("QV_") || std::find(kept.begin(), kept.end(), name) != kept.end() ||
        std::find(own_names.begin(), own_names.end(), name) != own_names.end())
      continue;
    overlay.push_back(variable);
  }
  return overlay;
}

// "/a:/b" with "/b:/c" gives "/a:/b:/c". A list that is present but empty still counts, so the
// result is then an empty string rather than nothing.
std::optional<std::string> merged_search_path(std::optional<std::string_view> login_path,
                                              std::optional<std::string_view> inherited_path) {
  if (!login_path && !inherited_path) return std::nullopt;
  std::vector<std::string_view> entries;
  for (std::optional<std::string_view> list : {login_path, inherited_path})
    if (list)
      for (std::string_view entry : split_path(*list))
        if (std::find(entries.begin(), entries.end(), entry) == entries.end())
          entries.push_back(entry);
  std::string merged;
  for (std::string_view entry : entries) {
    // No entry is empty, so `merged` is empty only before the first one and no stray ":" arises,
    // which a PATH search would read as the current folder.
    if (!merged.empty()) merged += ':';
    merged += entry;
  }
  return merged;
}

std::optional<std::string> node_search_path(const LoginEnvironment& login) {
  std::optional<std::string_view> login_path;
  if (login.outcome.used())
    if (const std::string* path = find_value(login.variables, "PATH");
        path && text::is_valid_utf8(*path))
      login_path = *path;
  const std::optional<std::string> inherited = os::environment_text("PATH");
  // Without a usable login PATH the inherited one goes back as it is, its repeats and empty
  // entries included.
  if (!login_path) return inherited;
  return merged_search_path(login_path,
                            inherited ? std::optional<std::string_view>(*inherited) : std::nullopt);
}

}  // namespace qv::supervision

// The child of the process and supervisor tests on both systems: what the agents server would
// be, in a few commands.
//
//   qv_test_child --argv ...        prints each argument as this program received it (program
//                                   first) in hex, one a line; on Windows CommandLineToArgvW's
//                                   reading of the command line
//   qv_test_child --run CMD...      runs the commands given as arguments
//   qv_test_child FILE [ignored...] runs the commands in FILE, one a line (the form the
//                                   supervisor starts it in: FILE is the agents script)
//
// Commands: "out TEXT", "err TEXT" (a line on standard output or error), "raw TEXT" (TEXT
// without a line feed), "sleep MS", "exit CODE" (any 32-bit code on Windows, 0-255 elsewhere),
// "hang" (for ever), "env NAME" (prints NAME's value, or "unset"), "cwd", "stdin" (prints what
// standard input gives before its end), "spawn" (starts a copy of this program that hangs,
// prints "pid N"), "envcount NAME" (how many entries carry NAME; on Windows in any case),
// "pidfile FILE" (writes this process's id to FILE), "count FILE" (adds one to the number in
// FILE, and from then on "$n" in a command stands for the new number), "below N CMD" (runs
// CMD when that number is below N), "to-err" (what is printed from here on goes to standard
// error), "args" (the arguments after the program, joined by "|"), "signal N" (Linux: ends by
// signal N; on Windows nothing).
// Output is written unbuffered, bytes as given, no text-mode line ends.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

enum Stream { kOut, kErr };
void write(Stream to, const std::string& text) {
  DWORD put = 0;
  WriteFile(GetStdHandle(to == kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), text.data(),
            static_cast<DWORD>(text.size()), &put, nullptr);
}

[[noreturn]] void exit_with(const std::string& code) {
  ExitProcess(static_cast<UINT>(std::stoul(code)));
}

fs::path path_of(const std::string& text) { return widen(text); }
std::string text_of(const fs::path& path) { return narrow(path.native()); }

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(narrow(list[i]));
  LocalFree(list);
  return texts;
}

std::string env_value(const std::string& name) {
  wchar_t value[32768];
  SetLastError(0);
  const DWORD length = GetEnvironmentVariableW(widen(name).c_str(), value, 32768);
  return length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "unset"
                                                                 : narrow({value, length});
}

int env_count(const std::string& name) {
  int n = 0;
  if (LPWCH block = GetEnvironmentStringsW()) {
    const std::wstring wide_name = widen(name);
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
      if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                               wide_name.data(), static_cast<int>(wide_name.size()),
                               TRUE) == CSTR_EQUAL)
        ++n;
    }
    FreeEnvironmentStringsW(block);
  }
  return n;
}

std::string read_stdin() {
  std::string got;
  char buffer[256];
  DWORD n = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) &&
         n > 0)
    got.append(buffer, n);
  return got;
}

long own_id() { return static_cast<long>(GetCurrentProcessId()); }

// A copy of this program that hangs; its id, or the failure.
std::string spawn_hanging_copy() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --run hang";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info))
    return "spawn failed " + std::to_string(GetLastError());
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return "pid " + std::to_string(info.dwProcessId);
}
#else
enum Stream { kOut, kErr };
void write(Stream to, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(to == kOut ? 1 : 2, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void exit_with(const std::string& code) { ::_exit(std::stoi(code)); }

fs::path path_of(const std::string& text) { return text; }
std::string text_of(const fs::path& path) { return path.native(); }

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "unset";
}

int env_count(const std::string& name) {
  int n = 0;
  for (char** entry = environ; *entry; ++entry)
    if (std::string_view(*entry).starts_with(name + "=")) ++n;
  return n;
}

std::string read_stdin() {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  return got;
}

long own_id() { return static_cast<long>(::getpid()); }

std::string spawn_hanging_copy() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", "qv_test_child", "--run", "hang", nullptr);
    ::_exit(127);
  }
  if (pid < 0) return "spawn failed";
  return "pid " + std::to_string(pid);
}
#endif

// --- The commands -------------------------------------------------------------------------

Stream said_to = kOut;           // "to-err" turns what is printed to standard error
int counted = 0;                 // the number "count" left in its file
std::vector<std::string> given;  // this program's arguments, program first

void say(const std::string& line) { write(said_to, line + "\n"); }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void run(std::string command) {
  for (std::size_t at; (at = command.find("$n")) != std::string::npos;)
    command.replace(at, 2, std::to_string(counted));
  const auto space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
  if (verb == "out") {
    say(rest);
  } else if (verb == "err") {
    write(kErr, rest + "\n");
  } else if (verb == "raw") {
    write(kOut, rest);
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(rest)));
  } else if (verb == "exit") {
    exit_with(rest);
  } else if (verb == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  } else if (verb == "env") {
    say(env_value(rest));
  } else if (verb == "cwd") {
    say(text_of(fs::current_path()));
  } else if (verb == "stdin") {
    say("stdin [" + read_stdin() + "]");
  } else if (verb == "spawn") {
    say(spawn_hanging_copy());
  } else if (verb == "envcount") {
    say("envcount " + std::to_string(env_count(rest)));
  } else if (verb == "pidfile") {
    std::ofstream(path_of(rest)) << own_id();
  } else if (verb == "to-err") {
    said_to = kErr;
  } else if (verb == "args") {
    std::string joined;
    for (std::size_t i = 1; i < given.size(); ++i) joined += (i > 1 ? "|" : "") + given[i];
    say(joined);
  } else if (verb == "count") {
    int n = 0;
    const fs::path file = path_of(rest);
    std::ifstream(file) >> n;
    std::ofstream(file) << (counted = n + 1);
  } else if (verb == "below") {
    const auto limit = rest.find(' ');
    if (counted < std::stoi(rest.substr(0, limit))) run(rest.substr(limit + 1));
  } else if (verb == "signal") {
#ifndef _WIN32
    ::signal(std::stoi(rest), SIG_DFL);
    ::raise(std::stoi(rest));
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  given = arguments(argc, argv);
  if (given.size() >= 2 && given[1] == "--argv") {
    for (const auto& argument : given) say(hex(argument));
    return 0;
  }
  if (given.size() >= 2 && given[1] == "--run") {
    for (std::size_t i = 2; i < given.size(); ++i) run(given[i]);
    return 0;
  }
  if (given.size() >= 2) {
    std::ifstream file{path_of(given[1])};
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) run(line);
    }
    return 0;
  }
  return 2;
}

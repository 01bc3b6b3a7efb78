// A child for the Windows tests: what the agents server would be, in a few commands.
//
//   windows_test_child --argv ...        prints each argument (CommandLineToArgvW's reading of
//                                        the command line, program first) in hex, one a line
//   windows_test_child --run CMD...      runs the commands given as arguments
//   windows_test_child FILE [ignored...] runs the commands in FILE, one a line (the form the
//                                        supervisor starts it in: FILE is the agents script)
//
// Commands: "out TEXT", "err TEXT" (a line on standard output or error), "raw TEXT" (TEXT
// without a line feed), "sleep MS", "exit CODE" (any 32-bit code), "hang" (for ever),
// "env NAME" (prints NAME's value, or "unset"), "cwd", "stdin" (prints what standard input
// gives before its end), "spawn" (starts a copy of this program that hangs, prints "pid N"),
// "envcount NAME" (how many entries carry NAME, in any case), "pidfile FILE" (writes this
// process's id to FILE), "count FILE" (adds one to the number in FILE), "to-err" (what is
// printed from here on goes to standard error), "args" (the arguments after the program,
// joined by "|").
// Output goes through WriteFile: bytes as given, no text-mode line ends.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

void write(DWORD which, const std::string& text) {
  DWORD put = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

DWORD said_to = STD_OUTPUT_HANDLE;  // "to-err" turns what is printed to standard error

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

std::vector<std::wstring> command_line_arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(list, list + count);
  LocalFree(list);
  return arguments;
}

std::vector<std::wstring> command_line_arguments();

void run(const std::string& command) {
  const auto space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
  if (verb == "out") {
    say(rest);
  } else if (verb == "err") {
    write(STD_ERROR_HANDLE, rest + "\n");
  } else if (verb == "raw") {
    write(STD_OUTPUT_HANDLE, rest);
  } else if (verb == "sleep") {
    Sleep(static_cast<DWORD>(std::stoul(rest)));
  } else if (verb == "exit") {
    ExitProcess(static_cast<UINT>(std::stoul(rest)));
  } else if (verb == "hang") {
    for (;;) Sleep(1000);
  } else if (verb == "env") {
    wchar_t value[32768];
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(widen(rest).c_str(), value, 32768);
    say(length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "unset"
                                                                 : narrow({value, length}));
  } else if (verb == "cwd") {
    wchar_t folder[MAX_PATH * 4];
    say(narrow({folder, GetCurrentDirectoryW(MAX_PATH * 4, folder)}));
  } else if (verb == "stdin") {
    std::string got;
    char buffer[256];
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0)
      got.append(buffer, n);
    say("stdin [" + got + "]");
  } else if (verb == "spawn") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --run hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
      say("spawn failed " + std::to_string(GetLastError()));
      return;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    say("pid " + std::to_string(info.dwProcessId));
  } else if (verb == "envcount") {
    // How many entries of the environment block carry NAME, in any case.
    int n = 0;
    if (LPWCH block = GetEnvironmentStringsW()) {
      const std::wstring name = widen(rest);
      for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
        if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()),
                                 name.data(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
          ++n;
      }
      FreeEnvironmentStringsW(block);
    }
    say("envcount " + std::to_string(n));
  } else if (verb == "pidfile") {
    std::ofstream(std::filesystem::path(widen(rest))) << GetCurrentProcessId();
  } else if (verb == "to-err") {
    said_to = STD_ERROR_HANDLE;
  } else if (verb == "args") {
    // The arguments after the program, joined by "|".
    const auto arguments = command_line_arguments();
    std::string joined;
    for (std::size_t i = 1; i < arguments.size(); ++i) joined += (i > 1 ? "|" : "") + narrow(arguments[i]);
    say(joined);
  } else if (verb == "count") {
    int n = 0;
    const std::filesystem::path file(widen(rest));
    std::ifstream(file) >> n;
    std::ofstream(file) << n + 1;
  }
}

}  // namespace

int main() {
  const std::vector<std::wstring> arguments = command_line_arguments();
  if (arguments.size() >= 2 && arguments[1] == L"--argv") {
    for (const auto& argument : arguments) say(hex(narrow(argument)));
    return 0;
  }
  if (arguments.size() >= 2 && arguments[1] == L"--run") {
    for (std::size_t i = 2; i < arguments.size(); ++i) run(narrow(arguments[i]));
    return 0;
  }
  if (arguments.size() >= 2) {
    std::ifstream file{std::filesystem::path(arguments[1])};
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) run(line);
    }
    return 0;
  }
  return 2;
}

// The program entry on Windows (a GUI-subsystem program): the command line is read as the
// system keeps it, in UTF-16, and handed on in UTF-8, so that arguments in any script arrive
// intact at the single-instance guard. The C runtime's own argv would be in the ANSI code page,
// which cannot hold them.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "os/wide_win32.h"
#include "shell/startup.h"

namespace {

struct LocalFreer {
  void operator()(LPWSTR* block) const { LocalFree(block); }
};

std::vector<std::string> utf8_arguments() {
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide_args == nullptr) return arguments;
  const std::unique_ptr<LPWSTR, LocalFreer> owner(wide_args);
  for (int i = 0; i < count; ++i) arguments.push_back(qv::os::narrow(wide_args[i]));
  return arguments;
}

}  // namespace

int main() {
  std::vector<std::string> arguments = utf8_arguments();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  qv::shell::run_shell(static_cast<int>(arguments.size()), argv.data());
}

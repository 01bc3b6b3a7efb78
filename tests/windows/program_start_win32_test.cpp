// The program's start on a computer where WebView2 cannot run: one line on standard error that
// names what is missing, and status 101. The real quorvane-loomery.exe runs from a folder of
// its own, with or without a WebView2Loader.dll beside it: the SDK's, or one of the tests'.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "os/error.h"
#include "os/wide_win32.h"
#include "process/process.h"
#include "support/child_output.h"
#include "support/temp_folder.h"

namespace {

using namespace qv::testing;
namespace fs = std::filesystem;

fs::path tests_folder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

struct Case {
  const char* name;
  /// The DLL copied in as WebView2Loader.dll (a name in the tests' folder, or a full path), or
  /// none.
  const wchar_t* beside_program;
  /// The same, into the working folder (which the program must not search).
  const wchar_t* in_working_folder;
  /// What the line says after "failed to build Quorvane Loomery: ", or, when `started`, the
  /// whole line.
  const char* line;
  /// Variables for the program (and so for its loader).
  std::vector<std::pair<std::string, std::string>> environment = {};
  /// The start gets past the environment (the failure comes later, from the loop).
  bool started = false;
  /// The failure whose words (the system's) end the line, after ": ".
  HRESULT failure = S_OK;
};

fs::path dll(const wchar_t* name) {
  const fs::path path(name);
  return path.is_absolute() || path.has_root_name() ? path : tests_folder() / path;
}

// The program in a folder of its own, with its agents script (a start gets as far as looking
// for Node.js), the loader where the case puts it, and no Node.js to be found.
TEST(ProgramStart, WithoutAUsableWebView2EndsWithOneLineNamingWhatIsMissing) {
  const Case cases[] = {
      {"no loader", nullptr, nullptr, "WebView2Loader.dll was not found beside the program"},
      {"a loader in the working folder only", nullptr, L"no_runtime_loader.dll",
       "WebView2Loader.dll was not found beside the program"},
      {"a DLL of that name that is no loader", L"fake_icu.dll", nullptr,
       "WebView2Loader.dll beside the program is not the WebView2 loader"},
      {"the loader, without a runtime", L"no_runtime_loader.dll", nullptr,
       "the WebView2 runtime is not installed"},
      // Wine has no WebView2 runtime: the SDK's own loader finds none.
      {"the SDK's loader, without a runtime", QV_SDK_LOADER, nullptr,
       "the WebView2 runtime is not installed"},
      {"a runtime that is installed but does not start",
       L"no_runtime_loader.dll",
       nullptr,
       "the WebView2 runtime 120.0.2210.55 is installed but does not start",
       {{"QV_FAKE_RUNTIME_VERSION", "120.0.2210.55"}},
       false,
       E_FAIL},
      // The loading window's view fails, and fails again when asked once more: with no view
      // to show a Notice in (Node.js is missing too), the start ends rather than leave an
      // empty window.
      {"a runtime that cannot make the loading window's view",
       QV_STANDIN_LOADER,
       nullptr,
       "Quorvane Loomery failed to start: the WebView2 runtime cannot make the view of a window",
       {{"QV_STANDIN_FAIL_CONTROLLERS", "2"}},
       true,
       E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder program_folder;
    TempFolder working_folder;
    const fs::path program = program_folder.path() / L"quorvane-loomery.exe";
    fs::copy_file(fs::u8path(QV_PROGRAM), program);
    fs::copy_file(fs::u8path(QV_AGENTS_SCRIPT), program_folder.path() / L"quorvane-agents.js");
    if (c.beside_program)
      fs::copy_file(dll(c.beside_program), program_folder.path() / L"WebView2Loader.dll");
    if (c.in_working_folder)
      fs::copy_file(dll(c.in_working_folder), working_folder.path() / L"WebView2Loader.dll");

    qv::process::SpawnOptions options;
    options.program = program;
    options.working_directory = working_folder.path();
    // The folder of the working one on the search path too: still not beside the program.
    options.set_environment = {{"PATH", qv::os::narrow(working_folder.path().native())}};
    for (const auto& variable : c.environment) options.set_environment.push_back(variable);
    auto child = qv::process::spawn(options);
    ASSERT_TRUE(child.ok());
    const Ran ran = run_to_end(std::move(*child));
    // Standard error is in text mode on Windows: the line ends as lines do there.
    std::string line = c.started ? std::string(c.line)
                                 : std::string("failed to build Quorvane Loomery: ") + c.line;
    if (c.failure != S_OK)
      line += ": " + qv::os::describe(qv::os::Error{"CreateCoreWebView2EnvironmentWithOptions",
                                                    static_cast<int>(c.failure)});
    EXPECT_EQ(ran.err, line + "\r\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.status.value, 101);
  }
}

}  // namespace

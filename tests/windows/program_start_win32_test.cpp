// The program's start on a computer where WebView2 cannot run: one line on standard error that
// names what is missing, and status 101. The real quorvane-loomery.exe runs from a folder of
// its own, with or without a WebView2Loader.dll beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  /// The DLL of the tests' folder copied in as WebView2Loader.dll, or none.
  const wchar_t* beside_program;
  /// The same, into the working folder (which the program must not search).
  const wchar_t* in_working_folder;
  const char* line;
};

TEST(ProgramStart, WithoutAUsableWebView2EndsWithOneLineNamingWhatIsMissing) {
  const Case cases[] = {
      {"no loader", nullptr, nullptr,
       "WebView2Loader.dll was not found beside the program"},
      {"a loader in the working folder only", nullptr, L"no_runtime_loader.dll",
       "WebView2Loader.dll was not found beside the program"},
      {"a DLL of that name that is no loader", L"fake_icu.dll", nullptr,
       "WebView2Loader.dll beside the program is not the WebView2 loader"},
      {"the loader, without a runtime", L"no_runtime_loader.dll", nullptr,
       "the WebView2 runtime is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder program_folder;
    TempFolder working_folder;
    const fs::path program = program_folder.path() / L"quorvane-loomery.exe";
    fs::copy_file(fs::u8path(QV_PROGRAM), program);
    if (c.beside_program)
      fs::copy_file(tests_folder() / c.beside_program,
                    program_folder.path() / L"WebView2Loader.dll");
    if (c.in_working_folder)
      fs::copy_file(tests_folder() / c.in_working_folder,
                    working_folder.path() / L"WebView2Loader.dll");

    qv::process::SpawnOptions options;
    options.program = program;
    options.working_directory = working_folder.path();
    // The folder of the working one on the search path too: still not beside the program.
    options.set_environment = {{"PATH", qv::os::narrow(working_folder.path().native())}};
    auto child = qv::process::spawn(options);
    ASSERT_TRUE(child.ok());
    const Ran ran = run_to_end(std::move(*child));
    // Standard error is in text mode on Windows: the line ends as lines do there.
    EXPECT_EQ(ran.err, std::string("failed to build Quorvane Loomery: ") + c.line + "\r\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.status.value, 101);
  }
}

}  // namespace

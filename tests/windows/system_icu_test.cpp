// The URL parser with an icu.dll in the system folder (a stand-in built by these tests): what
// Windows 10 version 1903 and later give it. The parsing runs in a child of this test, which
// loads the library; the test puts the library in place before and takes it away after.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "support/child_output.h"
#include "support/test_child.h"
#include "url/url.h"

namespace {

using namespace qv::testing;
namespace fs = std::filesystem;

fs::path system_icu() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, length)) / L"icu.dll";
}

TEST(WindowsSystemIcu, NonAsciiDomainsGoThroughIt) {
  const fs::path installed = system_icu();
  ASSERT_FALSE(fs::exists(installed)) << "this system has its own icu.dll";
  fs::copy_file(program_folder() / L"fake_icu.dll", installed);
  const std::vector<std::string> inputs = {
      "http://b\xc3\xbc"
      "cher.example/",
      "http://b\xc3\xbc"
      "cher-.example/",  // an error bit the URL Standard ignores
      "http://\xe2\x80\x8d"
      "b\xc3\xbc"
      "cher.example/",             // an error bit that fails it
      "http://long.\xc3\xbc/",     // an answer longer than first thought
      "http://unknown.\xc3\xbc/",  // refused by ICU
      "http://127.0.0.1:9/",
  };
  std::vector<std::string> arguments = {"--parse"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  auto child = qv::process::spawn(
      {.program = program_folder() / L"windows_system_icu_tests.exe", .arguments = arguments});
  std::string out;
  if (child) {
    out = read_all(child->stdout_pipe);
    (void)child->wait();
  }
  fs::remove(installed);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(out,
            "http://xn--bcher-kva.example/\n"
            "http://xn--bcher--kva.example/\n"
            "failure\n"
            "http://long." +
                std::string(200, 'a') +
                "/\n"
                "failure\n"
                "http://127.0.0.1:9/\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--parse") {
    // argv holds UTF-8 only where the code page is; read the wide command line instead.
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string out;
    for (int i = 2; i < count; ++i) {
      const auto parsed = qv::url::Url::parse(qv::process::native_text(list[i]));
      out += (parsed ? parsed->href() : std::string("failure")) + "\n";
    }
    LocalFree(list);
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &put,
              nullptr);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Copies of the guard probe handing over through the named mutex and the hidden window.
#include <gtest/gtest.h>

#include "os/wide_win32.h"
#include "support.h"

namespace qv::single_instance {
namespace {

using namespace windows_testing;

fs::path probe() { return program_folder() / L"windows_guard_probe.exe"; }

// An identifier of this test's own, so that runs side by side never meet.
std::string fresh_identifier() {
  return "com.example.guard-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

process::Child start_probe(const std::string& identifier, std::vector<std::string> arguments = {},
                           const fs::path& folder = {}, int launches = 1) {
  auto child = process::spawn({.program = probe(),
                               .arguments = std::move(arguments),
                               .set_environment = {{"QV_PROBE_ID", identifier},
                                                   {"QV_PROBE_LAUNCHES", std::to_string(launches)}},
                               .working_directory = folder});
  EXPECT_TRUE(child.ok()) << (child ? "" : os::describe(child.error()));
  return std::move(child).value();
}

LRESULT send_copy_data(HWND window, ULONG_PTR type, const std::string& payload) {
  COPYDATASTRUCT data{type, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_NORMAL, 10000, &answer),
            0);
  return static_cast<LRESULT>(answer);
}

TEST(WindowsGuard, ASecondCopyHandsOverAndEnds) {
  TempFolder folder;
  const std::string id = fresh_identifier();
  process::Child first = start_probe(id, {}, {}, 3);
  ASSERT_EQ(read_line(first.stdout_pipe), "first");

  process::Child second = start_probe(id, {"one", "two words", "caf\xc3\xa9"}, folder.path());
  auto ended = second.wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->success());
  EXPECT_EQ(read_all(second.stdout_pipe), "");  // no window, no "first"
  EXPECT_EQ(read_line(first.stdout_pipe), "launch " + text_of(folder.path()) + "|" +
                                              text_of(probe()) + "|one|two words|caf\xc3\xa9");

  // The window is found by its class and title, as another version of the shell finds it.
  const HWND window = FindWindowW(os::wide(id + "-sic").c_str(),
                                  os::wide(id + "-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_POPUP | WS_VISIBLE),
            static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  // Another type is answered and ignored; the older form is read up to its first zero byte.
  EXPECT_EQ(send_copy_data(window, 7, std::string("C:\\x\0y", 6)), 1);
  EXPECT_EQ(send_copy_data(window, 1542, std::string("C:\\w|a.exe|b c\0ignored", 22)), 1);
  EXPECT_EQ(read_line(first.stdout_pipe), "launch C:\\w|a.exe|b c");
  EXPECT_EQ(send_copy_data(window, 1543, std::string("C:\\v\0a.exe\0\0d", 13)), 1);
  EXPECT_EQ(read_line(first.stdout_pipe), "launch C:\\v|a.exe||d");

  EXPECT_EQ(read_line(first.stdout_pipe), "exit");
  ASSERT_TRUE(first.wait().ok());
  // The names are free again: the next copy is the first.
  process::Child next = start_probe(id, {}, {}, 0);
  EXPECT_EQ(read_line(next.stdout_pipe), "first");
  ASSERT_TRUE(next.wait().ok());
}

TEST(WindowsGuard, ASecondCopyThatFindsNoWindowEndsAllTheSame) {
  const std::string id = fresh_identifier();
  // Held by this test: a first copy that is still starting, with no window yet.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, os::wide(id + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  process::Child second = start_probe(id, {"x"});
  auto ended = second.wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->success());
  EXPECT_EQ(read_all(second.stdout_pipe), "");
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// A first copy that has let the mutex go (it is ending) but whose mutex still exists: the
// launch is not lost, the new copy becomes the first.
TEST(WindowsGuard, AMutexThatIsFreeAgainIsTakenOver) {
  const std::string id = fresh_identifier();
  HANDLE mutex = CreateMutexW(nullptr, TRUE, os::wide(id + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  ASSERT_TRUE(ReleaseMutex(mutex));  // still open: the next copy finds it existing
  process::Child next = start_probe(id, {}, {}, 0);
  EXPECT_EQ(read_line(next.stdout_pipe), "first");
  EXPECT_EQ(read_line(next.stdout_pipe), "exit");
  ASSERT_TRUE(next.wait().ok());
  CloseHandle(mutex);
}

}  // namespace
}  // namespace qv::single_instance

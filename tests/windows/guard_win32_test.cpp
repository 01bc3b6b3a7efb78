// The guard on Windows alone: the named mutex, the hidden window and its WM_COPYDATA forms.
// The contract shared with Linux (copies handing over) is tests/single_instance/guard_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include "os/wide_win32.h"
#include "single_instance/probe_copy.h"

namespace qv::single_instance {
namespace {

LRESULT send_copy_data(HWND window, ULONG_PTR type, const std::string& payload) {
  COPYDATASTRUCT data{type, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                SMTO_NORMAL, 10000, &answer),
            0);
  return static_cast<LRESULT>(answer);
}

TEST_F(Guard, TheWindowIsFoundByItsNamesAndReadsEveryForm) {
  Probe first(runtime, id, {}, {"QV_PROBE_LAUNCHES=2"});
  ASSERT_TRUE(first.line_starting("first"));
  // The window is found by its class and title, as another version of the shell finds it.
  const HWND window = FindWindowW(os::wide(id + "-sic").c_str(), os::wide(id + "-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_POPUP | WS_VISIBLE),
            static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  // Another type is answered and ignored; the older form is read up to its first zero byte.
  EXPECT_EQ(send_copy_data(window, 7, std::string("C:\\x\0y", 6)), 1);
  EXPECT_EQ(send_copy_data(window, 1542, std::string("C:\\w|a.exe|b c\0ignored", 22)), 1);
  EXPECT_EQ(first.line_starting("launch"), "launch |C:\\w|a.exe|b c");
  EXPECT_EQ(send_copy_data(window, 1543, std::string("C:\\v\0a.exe\0\0d", 13)), 1);
  EXPECT_EQ(first.line_starting("launch"), "launch |C:\\v|a.exe||d");
  EXPECT_TRUE(first.line_starting("exit"));
  EXPECT_EQ(first.exit_status(), 0);
}

TEST_F(Guard, ASecondCopyThatFindsNoWindowEndsAllTheSame) {
  // Held by this test: a first copy that is still starting, with no window yet.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, os::wide(id + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  Probe second(runtime, id, {"x"});
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(second.all_lines(), std::vector<std::string>{});
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// A first copy that has let the mutex go (it is ending) but whose mutex still exists: the
// launch is not lost, the new copy becomes the first.
TEST_F(Guard, AMutexThatIsFreeAgainIsTakenOver) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, os::wide(id + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  ASSERT_TRUE(ReleaseMutex(mutex));  // still open: the next copy finds it existing
  Probe next(runtime, id, {}, {"QV_PROBE_LAUNCHES=0"});
  EXPECT_TRUE(next.line_starting("first"));
  EXPECT_TRUE(next.line_starting("exit"));
  EXPECT_EQ(next.exit_status(), 0);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace qv::single_instance

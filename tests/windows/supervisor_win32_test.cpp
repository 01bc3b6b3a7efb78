// The supervisor on Windows alone: stopping ends the agents server's job with exit code 1. The
// contract shared with Linux is tests/supervision/supervisor_test.cpp.
#include <windows.h>

#include "supervision/supervisor_fixture.h"

namespace qv::supervision {
namespace {

// A file that does not exist yet reads as empty, which lets the wait below poll for it.
std::string file_text(const fs::path& file) {
  std::ifstream in{file};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(Supervisor, StopEndsARunningAgentsServerWithExitCodeOne) {
  const fs::path pid_file = dir_.path() / L"pid";
  start("pidfile " + process::native_text(pid_file) + "\nout http://127.0.0.1:9/ui\nhang");
  ASSERT_TRUE(wait_until([&] {
    app_->run_tasks();
    return !told_.empty() && told_.front() == "link http://127.0.0.1:9/ui" &&
           !file_text(pid_file).empty();
  }));
  // Opened while the server runs and held across the stop: the handle keeps the exit code readable
  // after the process is gone, and the id from being reused.
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                              std::stoul(file_text(pid_file)));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WaitForSingleObject(server, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  stop_agents_server(*state_);
  // A wait of zero: the server must already have ended when the stop returns.
  EXPECT_EQ(WaitForSingleObject(server, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(server, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(server);
  // Whatever the stop set off is handled first, so a late notice would be seen.
  pump_until_done();
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace qv::supervision

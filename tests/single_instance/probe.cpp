// A program that runs only the single-instance guard, so that tests can start real copies, on
// both systems.
//
//   QV_PROBE_ID=<identifier> [QV_PROBE_LAUNCHES=<n>] probe [arguments...]
//
// Prints "first" when it became the first copy, then one line per launch handed over to it:
// "launch <token>|<folder>|<arguments joined by |>" (the token is always empty on Windows).
// After n launches, or on SIGTERM (Linux), or after 60 s (Windows, where nothing else ends
// it), it lets the guard go and prints "exit". A second copy prints nothing and ends with
// status 0; a guard that fails (a refused runtime folder) prints "refused <why>" and ends with
// status 3. On Windows, launches arrive on the thread that owns the guard's window while it
// pumps its messages.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "single_instance/single_instance_guard.h"
#include "support/fake_application.h"
#include "support/fake_service_context.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "os/wide_win32.h"
#else
#include <csignal>
#include <cstdio>
#endif

namespace {

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put,
            nullptr);
}

// This copy's command line as the guard hands it over: CommandLineToArgvW's reading, as UTF-8.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(qv::os::narrow(list[i]));
  LocalFree(list);
  return texts;
}

const ULONGLONG deadline = GetTickCount64() + 60000;
void watch_for_the_end() {}
bool told_to_end() { return GetTickCount64() > deadline; }

// Runs the guard window's messages for a while.
void pump() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
#else
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

volatile std::sig_atomic_t stopping = 0;
void watch_for_the_end() {
  std::signal(SIGTERM, [](int) { stopping = 1; });
}
bool told_to_end() { return stopping != 0; }

void pump() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
#endif
// -------------------------------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  watch_for_the_end();
  const char* id = std::getenv("QV_PROBE_ID");
  const char* wanted = std::getenv("QV_PROBE_LAUNCHES");
  const int launches_wanted = wanted ? std::atoi(wanted) : -1;
  int launches = 0;
  auto app = std::make_shared<qv::testing::FakeApplication>();
  qv::single_instance::SingleInstanceGuard guard(
      arguments(argc, argv),
      [&launches](const qv::toolkit::AppHandle&, const qv::single_instance::SecondLaunch& launch) {
        std::string line =
            "launch " + launch.activation_token + "|" + launch.hand_over.working_folder;
        for (const auto& argument : launch.hand_over.arguments) line += "|" + argument;
        say(line);
        ++launches;
      });
  qv::testing::FakeServiceContext context(id ? id : "com.example.probe");
  auto status = guard.init(context);
  if (!status) {
    say("refused " + status.error().message);
    return 3;
  }
  say("first");
  guard.on_ready(app);
  while (launches != launches_wanted && !told_to_end()) {
    pump();
    app->run_tasks();
  }
  guard.on_exit(app);
  say("exit");
  return 0;
}

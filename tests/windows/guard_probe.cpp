// A program that runs only the single-instance guard, so that tests can start real copies.
//
//   QV_PROBE_ID=<identifier> QV_PROBE_LAUNCHES=<n> windows_guard_probe [arguments...]
//
// Prints "first" when it became the first copy, then one line per launch handed over to it:
// "launch <folder>|<arguments joined by |>", on the thread that owns the guard's window while
// it pumps its messages. After n launches (or 60 s) it lets the guard go and prints "exit". A
// second copy prints nothing and ends with status 0; a guard that fails prints
// "refused <why>" and ends with status 3.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "os/wide_win32.h"
#include "single_instance/single_instance_guard.h"
#include "support/fake_application.h"

namespace {

class Context : public qv::toolkit::ServiceContext {
 public:
  Context() {
    const char* id = std::getenv("QV_PROBE_ID");
    config_.identifier = id ? id : "com.example.probe";
  }
  const qv::toolkit::AppConfig& config() const override { return config_; }
  void add_page_script(std::string) override {}
  void add_command(std::string, qv::toolkit::CommandHandler) override {}
  void add_window_listener(qv::toolkit::WindowListener) override {}

 private:
  qv::toolkit::AppConfig config_;
};

void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put,
            nullptr);
}

// This copy's command line as the guard hands it over: CommandLineToArgvW's reading, as UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(qv::os::narrow(list[i]));
  LocalFree(list);
  return texts;
}

}  // namespace

int main() {
  const char* wanted = std::getenv("QV_PROBE_LAUNCHES");
  const int launches_wanted = wanted ? std::atoi(wanted) : 1;
  int launches = 0;
  auto app = std::make_shared<qv::testing::FakeApplication>();
  qv::single_instance::SingleInstanceGuard guard(
      arguments(), [&launches](const qv::toolkit::AppHandle&,
                               const qv::single_instance::SecondLaunch& launch) {
        std::string line = "launch " + launch.hand_over.working_folder;
        for (const auto& argument : launch.hand_over.arguments) line += "|" + argument;
        say(line);
        ++launches;
      });
  Context context;
  auto status = guard.init(context);
  if (!status) {
    say("refused " + status.error().message);
    return 3;
  }
  say("first");
  guard.on_ready(app);
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (launches < launches_wanted && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    app->run_tasks();
  }
  guard.on_exit(app);
  say("exit");
  return 0;
}

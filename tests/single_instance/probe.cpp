// A program that runs only the single-instance guard, so that tests can start real copies.
//
//   QV_PROBE_ID=<identifier> single_instance_probe [arguments...]
//
// Prints "first" when it became the first copy, then one line per launch handed over to it:
// "launch <token>|<folder>|<arguments joined by |>". Ends on SIGTERM, printing "exit" after
// the guard has let go of its names. A second copy prints nothing and ends with status 0;
// a refused runtime folder prints "refused <why>" and ends with status 3.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "single_instance/single_instance_guard.h"
#include "support/fake_application.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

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
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, [](int) { stopping = 1; });
  auto app = std::make_shared<qv::testing::FakeApplication>();
  qv::single_instance::SingleInstanceGuard guard(
      std::vector<std::string>(argv, argv + argc),
      [](const qv::toolkit::AppHandle&, const qv::single_instance::SecondLaunch& launch) {
        std::string line = "launch " + launch.activation_token + "|" +
                           launch.hand_over.working_folder;
        for (const auto& argument : launch.hand_over.arguments) line += "|" + argument;
        say(line);
      });
  Context context;
  auto status = guard.init(context);
  if (!status) {
    say("refused " + status.error().message);
    return 3;
  }
  say("first");
  guard.on_ready(app);
  while (!stopping) {
    app->run_tasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  guard.on_exit(app);
  say("exit");
  return 0;
}

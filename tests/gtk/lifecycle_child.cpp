// A small application on the real toolkit, run as a child process by the lifecycle tests. It
// writes one line per event it sees to standard output; the mode (first argument) decides
// what it does.
//   events          Ready, an exit request that is vetoed once, then a normal end
//   failing-setup   the start-up hook returns an error
//   fatal-from-hook the start-up hook ends the process through the fatal path
//   failing-build   the second service fails to initialise
//   blocking-exit   a service's exit handler blocks (until a second signal ends the process)
//   two-windows     windows "one" and "two" stay open until something ends the run
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/configuration.h"
#include "toolkit/builder.h"

using namespace qv::toolkit;

namespace {

std::string mode;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class Recorder : public Service {
 public:
  explicit Recorder(std::string name, bool fails = false) : name_(std::move(name)), fails_(fails) {}
  qv::os::Status init(ServiceContext&) override {
    say(name_ + " init");
    if (fails_) return qv::os::Error{name_ + " cannot start"};
    return qv::os::ok_status();
  }
  void on_ready(const AppHandle&) override { say(name_ + " ready"); }
  void on_exit(const AppHandle&) override {
    say(name_ + " exit");
    if (mode == "blocking-exit") {
      // Like stopping a server that ignores the first request: takes its time.
      for (int i = 0; i < 300; ++i) usleep(100 * 1000);
      say(name_ + " exit returned");
    }
  }

 private:
  std::string name_;
  bool fails_;
};

WindowSettings window(const char* label) {
  return WindowSettings{
      .label = label, .url = "about:blank", .title = label, .inner_size = {200, 150}};
}

const char* kind_name(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::Ready:
      return "Ready";
    case RunEventKind::ExitRequested:
      return "ExitRequested";
    case RunEventKind::Exit:
      return "Exit";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // As in every test program on the real toolkit: a critical of GLib, GTK or WebKit is a fault.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
  mode = argc > 1 ? argv[1] : "";
  AppConfig config = qv::config::build_configuration().app;
  config.product_name = "Lifecycle";

  Builder builder;
  builder.service(std::make_unique<Recorder>("first"));
  builder.service(std::make_unique<Recorder>("second", mode == "failing-build"));
  builder.setup([](const AppHandle& app) -> qv::os::Status {
    say("setup");
    if (mode == "failing-setup") return qv::os::Error{"boom"};
    if (mode == "fatal-from-hook") app->exit_fatally("failed to spawn thread");
    if (qv::os::Status made = app->create_window(window("one")); !made) return made;
    if (mode == "two-windows")
      if (qv::os::Status made = app->create_window(window("two")); !made) return made;
    if (mode == "events") {
      // Close the only window once the loop runs: the exit request that follows is vetoed,
      // and a second window made and closed later ends the run.
      app->post([app] { (void)app->destroy("one"); });
    }
    return qv::os::ok_status();
  });
  auto built = builder.build(std::move(config));
  if (!built) fatal_exit("failed to build Lifecycle: " + built.error().message);

  bool vetoed = false;
  (*built)->run([&vetoed](const AppHandle& app, RunEvent& event) {
    say(std::string("handler ") + kind_name(event.kind));
    if (event.kind == RunEventKind::ExitRequested && mode == "events" && !vetoed) {
      vetoed = true;
      event.prevent_exit = true;
      say("vetoed");
      app->post([app] {
        (void)app->create_window(window("two"));
        app->post([app] { (void)app->destroy("two"); });
      });
    }
  });
}

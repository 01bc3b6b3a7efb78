// The supervisor's runs started again and again, as Try again starts them, on an agents server
// that fails at once: this process's resident memory, threads and open descriptors after
// every block of runs.
//
//   build/bench/runs_bench [--runs N]
//
// The server is /bin/sh running `exit 1`, started as `node <script> --no-open`; the
// application is the tests' recording fake, whose tasks this thread runs as the loop would.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "shell/app_windows.h"
#include "support/fake_application.h"
#include "supervision/supervisor.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::size_t entries(const char* folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);

  char folder_template[] = "/tmp/qv-runs-bench-XXXXXX";
  const fs::path folder = mkdtemp(folder_template);
  fs::create_directories(folder / "bin");
  fs::create_symlink("/bin/sh", folder / "bin" / "node");
  std::ofstream(folder / "agents.sh") << "exit 1\n";

  auto app = std::make_shared<testing::FakeApplication>();
  app->self = app;
  auto state = std::make_shared<supervision::SupervisionState>();
  const supervision::NodeRuntime runtime{folder / "bin" / "node", (folder / "bin").string()};
  // The shell's own listener: each run's card shown in the loading window, as Try again
  // meets it.
  const auto windows = shell::AppWindows::make(state);
  if (!windows->open_loading_window(app)) return 1;
  int finished = 0;
  const supervision::RunSetup setup{
      .agents_script = [&] { return folder / "agents.sh"; },
      .find = [&](auto) { return std::optional(runtime); },
      .listener =
          [&, shown = windows->listener()](const toolkit::AppHandle& app,
                                           const supervision::RunReport& report) {
            if (std::holds_alternative<supervision::RunFinished>(report)) ++finished;
            shown(app, report);
          },
  };

  std::printf("%8s %12s %8s %12s\n", "runs", "RSS KiB", "threads", "descriptors");
  const auto started = std::chrono::steady_clock::now();
  for (int run = 1; run <= runs; ++run) {
    if (supervision::start_run(app, setup, state) != supervision::RunStart::Started) return 1;
    // The run is over once its card was shown; the fake's record of it is dropped, so that
    // what grows is the shell's, not the fake's.
    while (finished < run) {
      app->run_tasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app->calls.clear();
    if (run == 1 || run % (runs / 10 > 0 ? runs / 10 : 1) == 0)
      std::printf("%8d %12ld %8zu %12zu\n", run, resident_kib(), entries("/proc/self/task"),
                  entries("/proc/self/fd"));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d runs in %.1f s\n", runs, seconds);
  fs::remove_all(folder);
  return 0;
}

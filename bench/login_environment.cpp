// The time of one ask of the login shell for its environment, as a desktop launch makes it:
//
//   build-test/bench/login_environment_bench
//
// "bash_skel": /bin/bash with Debian's /etc/skel files in a private home, the ordinary case;
// "sh_direct": /bin/sh that runs the command without reading anything, the cost of the ask
// itself (the shell's start, the two printf and env, the reading and the group's end).
#include "supervision/login_environment.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qv::supervision;

class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (fs::temp_directory_path() / "qv-login-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    for (const char* file : {".bashrc", ".profile", ".bash_logout"}) {
      std::error_code ignored;
      fs::copy_file(fs::path("/etc/skel") / file, path_ / file, ignored);
    }
    const fs::path direct = path_ / "direct" / "sh";
    fs::create_directories(direct.parent_path());
    std::ofstream(direct) << "#!/bin/sh\nexec /bin/sh -c \"$4\"\n";
    fs::permissions(direct, fs::perms::owner_all);
  }
  ~PrivateHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void ask(benchmark::State& state, const std::string& shell) {
  const PrivateHome home;
  const std::string shell_path = shell.empty() ? (home.path() / "direct" / "sh").string() : shell;
  const LoginPlan plan = plan_login_ask({.environment = {{"HOME", home.path().string()},
                                                         {"SHELL", shell_path},
                                                         {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                         {"LANG", "C.UTF-8"}}});
  if (!plan.ask) {
    state.SkipWithError(login_log_line(plan.outcome).c_str());
    return;
  }
  for (auto _ : state) {
    const LoginEnvironment answer = ask_login_shell(*plan.ask);
    if (!answer.outcome.used()) {
      state.SkipWithError(login_log_line(answer.outcome).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer.variables.data());
  }
}

void bash_skel(benchmark::State& state) { ask(state, "/bin/bash"); }
void sh_direct(benchmark::State& state) { ask(state, ""); }

BENCHMARK(bash_skel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sh_direct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

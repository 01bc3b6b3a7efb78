// The supervisor with real children and the recording fake, on both systems. The test child
// (tests/support/test_child.cpp) plays node: an agents script is a file of its commands,
// started as `node <script> --no-open`. The test thread plays the event loop: it alone runs
// the fake's tasks, and the fake refuses window calls from any other thread.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "shell/app_windows.h"
#include "support/fake_application.h"
#include "support/recorded_notices.h"
#include "support/temp_folder.h"
#include "support/test_child.h"
#include "support/wait_until.h"
#include "supervision/supervisor.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::supervision {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace qv::testing;

// --- What differs between the systems -----------------------------------------------------
#ifdef _WIN32
/// The folder the agents server runs in: the user's profile.
inline constexpr const char* kHomeVariable = "USERPROFILE";
inline constexpr const char* kSearchPathStart = "C:\\qv-none;";

inline std::optional<std::string> variable(const char* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(process::native_path(name).c_str(), value, 32768);
  if (length == 0) return std::nullopt;
  return process::native_text(std::wstring(value, length));
}
inline void set_variable(const char* name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(process::native_path(name).c_str(),
                          value ? process::native_path(*value).c_str() : nullptr);
}
#else
inline constexpr const char* kHomeVariable = "HOME";
inline constexpr const char* kSearchPathStart = "/nowhere:";

inline std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}
inline void set_variable(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}
#endif
// -------------------------------------------------------------------------------------------

inline const url::Url kLoadingPage = *url::Url::parse("loomery://localhost/index.html");

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = NodeRuntime{test_child(),
                           kSearchPathStart + process::native_text(test_child().parent_path())};
    // The child's working folder is the user's home: one of the test's own.
    set_variable(kHomeVariable, process::native_text(dir_.path()));
    reset_app();
  }
  void TearDown() override {
    if (thread_.joinable()) {
      stop_agents_server(*state_);
      pump_until_done();
    }
    if (state_->run_going) {
      stop_agents_server(*state_);
      pump_until_idle();
    }
    set_variable(kHomeVariable, home_);
  }

  /// A fresh fake with the loading window, and nothing recorded yet.
  void reset_app() {
    app_ = std::make_shared<testing::FakeApplication>();
    app_->self = app_;
    ASSERT_TRUE(app_->create_window(shell::loading_window_settings()).ok());
    app_->calls.clear();
    done_ = false;
  }

  /// An agents script of the test child's commands, one a line.
  fs::path script(const std::string& commands) {
    const fs::path file = dir_.path() / "agents script.txt";
    std::ofstream(file) << commands << "\n";
    return file;
  }

  void start(const fs::path& agents_script, std::optional<NodeRuntime> runtime) {
    done_ = false;
    const auto loop_thread = std::this_thread::get_id();
    thread_ = std::thread([this, agents_script, runtime, loop_thread] {
      run_supervisor(app_, kLoadingPage, agents_script, state_, shell::open_main_window,
                     [runtime] { return runtime; },
                     [this, loop_thread](const toolkit::AppHandle& app, const url::Url& link) {
                       // Told before the window loads the link, on the loop's thread.
                       EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                       announced_.push_back({link.href(), app_->calls.size()});
                       if (on_link_) on_link_(app, link);
                     },
                     [this, loop_thread](const toolkit::AppHandle& app, const url::Url& link) {
                       EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                       ended_.push_back({link.href(), app_->calls.size()});
                       if (on_link_end_) on_link_end_(app, link);
                     });
      done_ = true;
    });
  }
  void start(const std::string& commands) { start(script(commands), runtime_); }

  /// What start_run is handed: `agents_script` for every run, `find` for the runtime.
  RunSetup run_setup(const fs::path& agents_script, NodeFinder find) {
    return RunSetup{
        .loading_page = kLoadingPage,
        .agents_script = [agents_script] { return agents_script; },
        .open_main_window = shell::open_main_window,
        .find = std::move(find),
        .board = board_,
    };
  }
  /// Runs the loop's tasks until no run is going and nothing is left to run. (A run posts its
  /// last Notice just after it is over: pump_until_notices waits for that.)
  void pump_until_idle() {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return !state_->run_going.load() && app_->pending_tasks() == 0;
    }));
  }
  /// Runs the loop's tasks until `count` Notices have been shown and no run is going.
  void pump_until_notices(std::size_t count) {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return notices().size() >= count && !state_->run_going.load();
    })) << notices().size() << " notices";
  }

  // Runs the loop's tasks until the supervisor has ended and nothing is left to run.
  void pump_until_done() {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return done_.load() && app_->pending_tasks() == 0;
    }));
    thread_.join();
  }
  // Lets the supervisor run on its own, then runs what it posted, in order.
  void wait_then_run_tasks() {
    EXPECT_TRUE(wait_until([&] { return done_.load(); }));
    thread_.join();
    app_->run_tasks();
  }

  std::vector<std::pair<std::string, json>> notices() const { return notices_in(app_->calls); }
  /// How often the agents script was started, when it counts its starts in "count".
  int starts() const {
    std::ifstream count(dir_.path() / "count");
    int n = 0;
    count >> n;
    return n;
  }
  /// Script lines that count the starts and announce a link of their own for each:
  /// http://127.0.0.1:9/<start>.
  std::string counted_link() const {
    return "count " + process::native_text(dir_.path() / "count") + "\nout http://127.0.0.1:9/$n";
  }

  TempFolder dir_;
  std::optional<std::string> home_ = variable(kHomeVariable);
  NodeRuntime runtime_;
  std::shared_ptr<testing::FakeApplication> app_;
  /// Links announced to the shell, with how many window calls had been made by then.
  std::vector<std::pair<std::string, std::size_t>> announced_;
  /// Links whose server the shell was told has ended, the same way.
  std::vector<std::pair<std::string, std::size_t>> ended_;
  /// What the shell does when told of a link and of its end, if anything.
  LinkObserver on_link_;
  LinkEndObserver on_link_end_;
  SharedSupervisionState state_ = std::make_shared<SupervisionState>();
  notices::SharedNoticeBoard board_ = std::make_shared<notices::NoticeBoard>();
  std::thread thread_;
  std::atomic<bool> done_{false};
};

}  // namespace qv::supervision

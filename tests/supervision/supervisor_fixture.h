// The supervisor with real children and a recording listener, on both systems. The test child
// (tests/support/test_child.cpp) plays node: an agents script is a file of its commands,
// started as `node <script> --no-open`. The test thread plays the event loop: it alone runs
// the fake application's tasks, where the listener is told each report.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "process/process.h"
#include "notices/notice.h"
#include "support/fake_application.h"
#include "support/expected_notices.h"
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

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = NodeRuntime{test_child(),
                           kSearchPathStart + process::native_text(test_child().parent_path())};
    // The child's working folder is the user's home: one of the test's own.
    set_variable(kHomeVariable, process::native_text(dir_.path()));
    app_->self = app_;
  }
  void TearDown() override {
    if (finished_ < started_ || state_->run_going) {
      stop_agents_server(*state_);
      pump_until_done();
    }
    set_variable(kHomeVariable, home_);
  }

  /// Nothing told yet, for the next case of a table.
  void reset() {
    told_.clear();
    notices_.clear();
  }

  /// An agents script of the test child's commands, one a line.
  fs::path script(const std::string& commands) {
    const fs::path file = dir_.path() / "agents script.txt";
    std::ofstream(file) << commands << "\n";
    return file;
  }

  /// What start_run is handed: `agents_script` for every run, `find` for the runtime, and the
  /// recording listener, which checks that it is told on the loop's thread.
  RunSetup run_setup(const fs::path& agents_script, NodeFinder find) {
    return RunSetup{
        .agents_script = [agents_script] { return agents_script; },
        .find = std::move(find),
        .listener =
            [this, loop = std::this_thread::get_id()](const toolkit::AppHandle& app,
                                                      const RunReport& report) {
              EXPECT_EQ(std::this_thread::get_id(), loop);
              EXPECT_EQ(app, app_);
              record(report);
            },
    };
  }
  /// A run of `agents_script` with `runtime` as the Node.js found.
  void start(const fs::path& agents_script, std::optional<NodeRuntime> runtime) {
    start(run_setup(agents_script, [runtime](auto) { return runtime; }));
  }
  void start(const std::string& commands) { start(script(commands), runtime_); }
  void start(const RunSetup& setup) {
    ASSERT_EQ(start_run(app_, setup, state_), RunStart::Started);
    ++started_;
  }

  /// Runs the loop's tasks until every run started has told its end and nothing is left to
  /// run.
  void pump_until_done() {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return finished_ == started_ && app_->pending_tasks() == 0;
    })) << finished_
        << " of " << started_ << " runs finished";
  }
  /// Runs the loop's tasks until the listener has been told `report`.
  void pump_until_told(const std::string& report) {
    EXPECT_TRUE(wait_until([&] {
      app_->run_tasks();
      return std::find(told_.begin(), told_.end(), report) != told_.end();
    })) << report;
  }

  /// The Notices that ended runs, as the page would get their JSON.
  const std::vector<json>& notices() const { return notices_; }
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
  std::shared_ptr<testing::FakeApplication> app_ = std::make_shared<testing::FakeApplication>();
  SharedSupervisionState state_ = std::make_shared<SupervisionState>();
  /// What the listener was told, in order: "link <address>", "ended <address>",
  /// "progress <text>", "finished" or "finished <the Notice's title>".
  std::vector<std::string> told_;

 private:
  void record(const RunReport& report) {
    if (const auto* link = std::get_if<LinkAnnounced>(&report)) {
      told_.push_back("link " + link->link.href());
    } else if (const auto* ended = std::get_if<LinkEnded>(&report)) {
      told_.push_back("ended " + ended->link.href());
    } else if (const auto* progress = std::get_if<ProgressLine>(&report)) {
      told_.push_back("progress " + progress->text);
    } else if (const auto* finished = std::get_if<RunFinished>(&report)) {
      EXPECT_FALSE(state_->run_going) << "a run's end is told once it is over";
      ++finished_;
      if (!finished->notice) {
        told_.push_back("finished");
        return;
      }
      told_.push_back("finished " + finished->notice->title);
      notices_.push_back(json::parse(notices::notice_json(*finished->notice)));
    }
  }

  std::vector<json> notices_;
  int started_ = 0;
  int finished_ = 0;
};

}  // namespace qv::supervision

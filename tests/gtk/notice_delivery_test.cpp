// The runs and the windows' owner against the real toolkit: the address that show_notice
// builds is read back by the loading page's own rules, and links after hand-overs reach the
// main window.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gtk_fixture.h"
#include "support/temp_folder.h"
#include "notices/notice.h"
#include "shell/app_windows.h"
#include "supervision/supervisor.h"

namespace qv::toolkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoticeDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = testing::shared_app();
    ASSERT_TRUE(app_);
  }
  void TearDown() override {
    for (const char* label : {"loading", "main"})
      if (app_ && app_->has_window(label)) (void)app_->destroy(label);
    testing::reports().clear();
  }

  /// A run of `script` with `node`, reporting to `windows_`.
  void start(const fs::path& script, supervision::NodeRuntime node) {
    ASSERT_EQ(supervision::start_run(app_,
                                     {.agents_script = [script] { return script; },
                                      .find = [node](auto) { return std::optional(node); },
                                      .listener = windows_->listener()},
                                     state_),
              supervision::RunStart::Started);
  }

  std::shared_ptr<AppCore> app_;
  supervision::SharedSupervisionState state_ = std::make_shared<supervision::SupervisionState>();
  std::shared_ptr<shell::AppWindows> windows_ = shell::AppWindows::make(state_);
};

TEST_F(NoticeDelivery, TheLoadingPageReadsBackEveryEscapeClass) {
  const std::string controls = "\x01\x08\x0c\x1b\x1f";
  const notices::Notice notice{
      .title = "\"Quoted\" \\ back/slash \x7f",
      .body = "tab\there\nline\rreturn " + controls + " é ✓ 😀 % + & # ? = ;",
      .link = notices::NoticeLink{"Download <Node.js> & co",
                                  "https://nodejs.org/en/download?a=1&b=%20"},
      .log = "Error: boom\n    at <anonymous> \\n \u2028 \ufffd",
  };
  ASSERT_TRUE(windows_->open_loading_window(app_).ok());
  (void)testing::next_report();  // the page as it first loads, waiting

  windows_->listener()(app_, supervision::RunFinished{notice});
  const json r = testing::next_report();
  EXPECT_TRUE(r["failed"].get<bool>());
  EXPECT_EQ(r["title"], notice.title);
  EXPECT_EQ(r["body"], notice.body + " " + notice.link->label);
  ASSERT_TRUE(r["link"].is_object());
  EXPECT_EQ(r["link"]["href"], notice.link->url);
  EXPECT_EQ(r["link"]["text"], notice.link->label);
  EXPECT_EQ(r["log"], notice.log);
  EXPECT_FALSE(r["log_hidden"].get<bool>());
}

// A Node.js too old for the agents, as the supervisor meets it: a stand-in that answers its
// version as 18 and fails on the agents script as an old Node.js does. Its card, with the
// runtime's path and version, the download link and the error, reaches the loading page.
TEST_F(NoticeDelivery, TheTooOldCardReachesTheLoadingPage) {
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path node = dir / "nodejs 18 é" / "node";
  fs::create_directories(node.parent_path());
  std::ofstream(node) << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v18.19.0; exit; fi\n"
                         "echo \"SyntaxError: Unexpected token '?'\" >&2; exit 1\n";
  fs::permissions(node, fs::perms::owner_all);
  std::ofstream(dir / "agents.js") << "options?.port\n";

  ASSERT_TRUE(windows_->open_loading_window(app_).ok());
  (void)testing::next_report();  // the page as it first loads, waiting
  start(dir / "agents.js", {node, node.parent_path().string()});
  const json r = testing::next_report();
  EXPECT_FALSE(state_->run_going);
  EXPECT_TRUE(r["failed"].get<bool>());
  EXPECT_EQ(r["title"], "Node.js is too old");
  EXPECT_EQ(r["body"], "The Loomery needs Node.js 20 or newer. The Node.js found at " +
                           node.string() + " is v18.19.0. Download Node.js");
  ASSERT_TRUE(r["link"].is_object());
  EXPECT_EQ(r["link"]["href"], "https://nodejs.org/en/download");
  EXPECT_EQ(r["link"]["text"], "Download Node.js");
  EXPECT_EQ(r["log"], "SyntaxError: Unexpected token '?'");
  EXPECT_FALSE(r["log_hidden"].get<bool>());
}

TEST_F(NoticeDelivery, AfterThreeHandOversTheMainWindowShowsTheFourthLink) {
  const qv::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const fs::path script = dir / "agents.sh";
  std::ofstream(script) << "n=$(( $(cat " << (dir / "count").string()
                        << " 2>/dev/null || echo 0) + 1 )); echo $n > " << (dir / "count").string()
                        << "\necho http://127.0.0.1:9/$n\n"
                        << "if [ $n -lt 4 ]; then echo now runs in the background; exit 0; fi\n"
                        << "exec sleep 60\n";

  ASSERT_TRUE(windows_->open_loading_window(app_).ok());
  start(script, {"/bin/sh", "/usr/bin:/bin"});
  const bool shown = testing::iterate_until([&] {
    auto address = app_->current_url("main");
    return address.ok() && *address == "http://127.0.0.1:9/4";
  });
  EXPECT_TRUE(shown) << "main shows "
                     << (app_->current_url("main").ok() ? *app_->current_url("main") : "nothing");
  EXPECT_FALSE(app_->has_window("loading"));

  supervision::stop_agents_server(*state_);
  EXPECT_TRUE(testing::iterate_until([&] { return !state_->run_going; }));
}

}  // namespace
}  // namespace qv::toolkit

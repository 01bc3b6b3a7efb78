// The toolkit's own promises, on the real GTK backend: the task queue, the thread rule for
// window operations, labels, and the navigation filter.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
  }
  void TearDown() override {
    for (const char* label : {"a", "b"})
      if (app->has_window(label)) (void)app->destroy(label);
    testing::reports().clear();
  }
  static WindowSettings page(const char* label, NavigationFilter filter = {}) {
    return WindowSettings{.label = label,
                          .url = "loomery://localhost/index.html",
                          .title = label,
                          .inner_size = {320, 240},
                          .navigation_filter = std::move(filter)};
  }
  std::shared_ptr<gtk::GtkApp> app;
};

TEST_F(Toolkit, TasksPostedFromAnyThreadRunInOrderOnTheLoopThread) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(app->post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
  });
  poster.join();
  ASSERT_TRUE(testing::iterate_until([&] { return order.size() == 200; }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Toolkit, WindowOperationsFromAnotherThreadAreRefused) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  std::thread other([&] {
    const auto target = *url::Url::parse("loomery://localhost/logo.svg");
    EXPECT_FALSE(app->create_window(page("b")).ok());
    EXPECT_FALSE(app->has_window("a"));
    EXPECT_FALSE(app->navigate("a", target).ok());
    EXPECT_FALSE(app->show("a").ok());
    EXPECT_FALSE(app->unminimize("a").ok());
    EXPECT_FALSE(app->focus("a").ok());
    EXPECT_FALSE(app->destroy("a").ok());
    EXPECT_FALSE(app->current_url("a").ok());
    EXPECT_TRUE(app->program_dir().ok());
  });
  other.join();
  EXPECT_TRUE(app->has_window("a"));
  EXPECT_FALSE(app->has_window("b"));
}

TEST_F(Toolkit, WindowsAreFoundByTheirUniqueLabel) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  EXPECT_FALSE(app->create_window(page("a")).ok());
  EXPECT_TRUE(app->has_window("a"));
  EXPECT_FALSE(app->has_window("b"));
  auto address = app->current_url("a");
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(*address, "loomery://localhost/index.html");

  for (auto status : {app->show("b"), app->focus("b"), app->unminimize("b"), app->destroy("b")})
    EXPECT_FALSE(status.ok());
  EXPECT_TRUE(app->destroy("a").ok());
  EXPECT_FALSE(app->has_window("a"));
  EXPECT_FALSE(app->current_url("a").ok());
}

TEST_F(Toolkit, TheNavigationFilterDecidesWhatTheWindowLoads) {
  std::vector<std::string> asked;
  auto filter = [&](const Navigation& to) {
    asked.push_back(to.url.href());
    return to.url.pathname() != "/logo.svg";
  };
  ASSERT_TRUE(app->create_window(page("a", filter)).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));

  ASSERT_TRUE(app->navigate("a", *url::Url::parse("loomery://localhost/logo.svg")).ok());
  ASSERT_TRUE(testing::iterate_until(
      [&] { return !asked.empty() && asked.back() == "loomery://localhost/logo.svg"; }));
  // Refused: the page stays, and it is still alive (a later fragment change reaches it).
  EXPECT_EQ(*app->current_url("a"), "loomery://localhost/index.html");
  testing::reports().clear();
  ASSERT_TRUE(app->navigate("a", *url::Url::parse("loomery://localhost/index.html#x")).ok());
  EXPECT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  EXPECT_EQ(*app->current_url("a"), "loomery://localhost/index.html#x");
}

// The web processes that this test process started.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(WebKitWebProces)") == std::string::npos)
      continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(Toolkit, APageWhoseWebProcessCrashedIsLoadedAgain) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  testing::reports().clear();

  const auto victims = web_processes();
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  EXPECT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }))
      << "the page did not come back";
}

TEST_F(Toolkit, ProgramDirIsTheFolderOfTheRunningProgram) {
  auto dir = app->program_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(std::filesystem::exists(*dir / "webkit_tests")) << *dir;
}

}  // namespace
}  // namespace qv::toolkit

// The toolkit's own promises, on the real GTK backend: the task queue, the thread rule for
// window operations, labels, and the navigation filter.
#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

// The app comes from shared_app() and carries its windows from one test to the next, so each test
// leaves it as it found it: TearDown removes the windows and the page reports that a later test
// could mistake for its own.
class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
  }
  void TearDown() override {
    // Only these two labels are cleaned up. A test that opens a window under another label has to
    // destroy it itself, or the window stays for the tests that follow.
    for (const char* label : {"a", "b"})
      if (app->has_window(label)) (void)app->destroy(label);
    // Many tests wait for reports() to become non-empty as the sign that a page has loaded; a
    // leftover report would end such a wait at once.
    testing::reports().clear();
  }
  // The label doubles as the title. Without a filter argument the settings carry an empty
  // navigation_filter.
  static WindowSettings page(const char* label, NavigationFilter filter = {}) {
    return WindowSettings{.label = label,
                          .url = "loomery://localhost/index.html",
                          .title = label,
                          .inner_size = {320, 240},
                          .navigation_filter = std::move(filter)};
  }
  std::shared_ptr<AppCore> app;
};

TEST_F(Toolkit, TasksPostedFromAnyThreadRunInOrderOnTheLoopThread) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // An ASSERT inside a task or thread lambda only leaves that lambda. If a post were refused, the
  // loop here would stop early and the wait for 200 entries below would fail the test.
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(app->post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
  });
  // The join comes before the loop is iterated, so the posts are finished when the wait starts,
  // and the queue has to hold them in order without the loop taking any out on this thread.
  poster.join();
  // The tasks run inside this wait, on the test's own thread. That is why the two vectors need no
  // lock, although another thread posted the tasks that fill them.
  ASSERT_TRUE(testing::iterate_until([&] { return order.size() == 200; }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Toolkit, WindowOperationsFromAnotherThreadAreRefused) {
  // The window must exist first: the refusals below then come from the thread rule and not from an
  // unknown label.
  ASSERT_TRUE(app->create_window(page("a")).ok());
  std::thread other([&] {
    const auto target = *url::Url::parse("loomery://localhost/logo.svg");
    EXPECT_FALSE(app->create_window(page("b")).ok());
    // has_window has no status to return, so off the loop thread it answers false even for a
    // window that exists; the same call after the join answers true.
    EXPECT_FALSE(app->has_window("a"));
    EXPECT_FALSE(app->navigate("a", target).ok());
    EXPECT_FALSE(app->show("a").ok());
    EXPECT_FALSE(app->unminimize("a").ok());
    EXPECT_FALSE(app->focus("a").ok());
    EXPECT_FALSE(app->destroy("a").ok());
    EXPECT_FALSE(app->current_url("a").ok());
  });
  // Nothing iterates the loop while the other thread runs. An operation that waited for the loop
  // thread instead of refusing would therefore block this join for good.
  other.join();
  // Asked again on the loop thread: the refused destroy left "a" in place and the refused create
  // made no "b".
  EXPECT_TRUE(app->has_window("a"));
  EXPECT_FALSE(app->has_window("b"));
}

TEST_F(Toolkit, WindowsAreFoundByTheirUniqueLabel) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  // A label already in use is refused, and the first window keeps it, as the address read below
  // shows.
  EXPECT_FALSE(app->create_window(page("a")).ok());
  EXPECT_TRUE(app->has_window("a"));
  EXPECT_FALSE(app->has_window("b"));
  auto address = app->current_url("a");
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(*address, "loomery://localhost/index.html");

  // All four calls run while the list is built, before the loop body checks the first status. None
  // of them may succeed for a label without a window.
  for (auto status : {app->show("b"), app->focus("b"), app->unminimize("b"), app->destroy("b")})
    EXPECT_FALSE(status.ok());
  EXPECT_TRUE(app->destroy("a").ok());
  // The label is gone as soon as destroy returns, with no iteration of the loop in between.
  EXPECT_FALSE(app->has_window("a"));
  EXPECT_FALSE(app->current_url("a").ok());
}

TEST_F(Toolkit, TheNavigationFilterDecidesWhatTheWindowLoads) {
  std::vector<std::string> asked;
  // The filter records each address before it decides, so a refused navigation shows up in `asked`
  // too. It compares the path alone, so a fragment does not change its answer.
  auto filter = [&](const Navigation& to) {
    asked.push_back(to.url.href());
    return to.url.pathname() != "/logo.svg";
  };
  ASSERT_TRUE(app->create_window(page("a", filter)).ok());
  // Waits for the first load, so that the refused navigation below has a loaded page to leave in
  // place.
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));

  // An ok status means that the navigation was started, not that it was allowed: the filter is
  // asked later, while the loop runs, and its refusal does not reach this caller.
  ASSERT_TRUE(app->navigate("a", *url::Url::parse("loomery://localhost/logo.svg")).ok());
  ASSERT_TRUE(testing::iterate_until(
      [&] { return !asked.empty() && asked.back() == "loomery://localhost/logo.svg"; }));
  // Refused: the page stays, and it is still alive (a later fragment change reaches it).
  EXPECT_EQ(*app->current_url("a"), "loomery://localhost/index.html");
  // Drops the report of the first load, so that the wait below ends only on one that follows the
  // fragment change.
  testing::reports().clear();
  // The path is still /index.html, so the filter lets this through.
  ASSERT_TRUE(app->navigate("a", *url::Url::parse("loomery://localhost/index.html#x")).ok());
  EXPECT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  EXPECT_EQ(*app->current_url("a"), "loomery://localhost/index.html#x");
}

// WebKit's sandbox: each web process in PID and mount namespaces that are not this process's.
TEST_F(Toolkit, APagesWebProcessRunsInNamespacesOfItsOwn) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  const auto found = testing::web_processes();
  ASSERT_FALSE(found.empty());
  for (const char* kind : {"pid", "mnt"}) {
    const auto own = std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind);
    for (pid_t pid : found) {
      std::error_code error;
      const auto theirs =
          std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
      EXPECT_FALSE(error) << pid << ": " << error.message();
      EXPECT_NE(theirs, own) << "web process " << pid << " shares this process's " << kind;
    }
  }
}

TEST_F(Toolkit, APageWhoseWebProcessCrashedIsLoadedAgain) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  testing::reports().clear();

  const auto victims = testing::web_processes();
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  EXPECT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }))
      << "the page did not come back";
}

// Callbacks may destroy their own window: the toolkit must not free what is running. (An
// AddressSanitizer build turns a use after free here into a failure.)
TEST_F(Toolkit, CallbacksMayDestroyTheirOwnWindow) {
  // The navigation filter.
  bool asked = false;
  ASSERT_TRUE(app->create_window(page("a",
                                      [&](const Navigation&) {
                                        asked = true;
                                        EXPECT_TRUE(app->destroy("a").ok());
                                        EXPECT_FALSE(app->has_window("a"));
                                        return false;
                                      }))
                  .ok());
  testing::WindowWatch first("a");
  ASSERT_TRUE(first.watching());
  ASSERT_TRUE(testing::iterate_until([&] { return asked; }));
  EXPECT_FALSE(app->has_window("a"));
  EXPECT_TRUE(first.freed()) << "the window or its view outlived its destruction";
  // The label is free again at once.
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(app->destroy("a").ok());

  // The new-window handler.
  bool opened = false;
  WindowSettings settings = page("b");
  settings.new_window_handler = [&](const url::Url&) {
    opened = true;
    EXPECT_TRUE(app->destroy("b").ok());
  };
  ASSERT_TRUE(app->create_window(settings).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  WebKitWebView* view = testing::view_of("b");
  ASSERT_TRUE(view);
  testing::WindowWatch second("b");
  // The page opens it when clicked: a page's new windows reach the handler only after a click.
  bool listening = false;
  webkit_web_view_evaluate_javascript(
      view, "addEventListener('click', () => window.open('https://example.com/')); 0", -1, nullptr,
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
      &listening);
  ASSERT_TRUE(testing::iterate_until([&] { return listening; }));
  testing::click_view("b", 1, 1);
  ASSERT_TRUE(testing::iterate_until([&] { return opened; }));
  EXPECT_FALSE(app->has_window("b"));
  EXPECT_TRUE(second.freed()) << "the window or its view outlived its destruction";
}

TEST_F(Toolkit, AWindowWhoseWebProcessDiesTwiceIsHandedToTheApplicationOnce) {
  int told = 0;
  WindowSettings settings = page("a");
  // The navigation starts from inside the failure callback, so the toolkit has to accept a new
  // load for the window while it is still reporting the loss of the old one.
  settings.web_process_failed = [&] {
    ++told;
    // What the application does: show something in the window instead of a blank page.
    EXPECT_TRUE(app->navigate("a", *url::Url::parse("loomery://localhost/index.html#told")).ok());
  };
  ASSERT_TRUE(app->create_window(settings).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));

  // The first death: the page is loaded again, the application is not bothered.
  testing::reports().clear();
  webkit_web_view_terminate_web_process(testing::view_of("a"));
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }))
      << "the page did not come back after the first death";
  // Checked only after the page has reported again: by then the death has been handled, and a call
  // to the application would have been counted.
  EXPECT_EQ(told, 0);

  // The second, moments later: the application is told, once, and the window is not blank.
  testing::reports().clear();
  webkit_web_view_terminate_web_process(testing::view_of("a"));
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }))
      << "the window stayed blank";
  // The report awaited above comes from the page that the callback loaded, so the callback has run
  // by now, and exactly once.
  EXPECT_EQ(told, 1);
  // The fragment tells the two recoveries apart: a plain reload would show the address without
  // #told.
  EXPECT_EQ(*app->current_url("a"), "loomery://localhost/index.html#told");

  // And a callback that destroys its own window is safe too.
  WindowSettings doomed = page("b");
  // Destroying the window here also destroys the settings' owner while this very callback runs.
  doomed.web_process_failed = [&] { EXPECT_TRUE(app->destroy("b").ok()); };
  testing::reports().clear();
  ASSERT_TRUE(app->create_window(doomed).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  testing::reports().clear();
  // The first death of "b" uses up its reload. It gets one although "a" has already failed twice,
  // so deaths are counted for each window by itself.
  webkit_web_view_terminate_web_process(testing::view_of("b"));
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  testing::WindowWatch doomed_window("b");
  ASSERT_TRUE(doomed_window.watching());
  webkit_web_view_terminate_web_process(testing::view_of("b"));
  // Waits for the label to vanish and not for a report, since a destroyed window has no page left
  // to send one.
  EXPECT_TRUE(testing::iterate_until([&] { return !app->has_window("b"); }));
  EXPECT_TRUE(doomed_window.freed()) << "the window or its view outlived its destruction";
}

// A task that posts itself again for two seconds must leave painting its turn: the loading
// page's ring keeps turning meanwhile.
TEST_F(Toolkit, ATaskThatKeepsPostingItselfLeavesTheWindowPainting) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  WebKitWebView* view = testing::view_of("a");
  ASSERT_TRUE(view);
  int paints = 0;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs. The
  // swapped connection passes &paints as the first argument, and FALSE lets GTK go on to draw the
  // view.
  auto count = +[](int* n) -> gboolean {
    ++*n;
    return FALSE;
  };
  const gulong counter = g_signal_connect_swapped(view, "draw", G_CALLBACK(count), &paints);
  // A control measurement: the page must repaint without any posted work, or a count of zero below
  // would prove nothing about the queue.
  testing::iterate_for(std::chrono::milliseconds(300));
  ASSERT_GT(paints, 0) << "the page does not repaint by itself; nothing to measure";

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int paints_during_spin = -1;
  bool spinning = true;
  // A std::function, so that the task can name itself in order to post itself. It captures the
  // locals by reference, so the test must not return while a run is still queued.
  std::function<void()> spin = [&] {
    if (std::chrono::steady_clock::now() < end) {
      app->post(spin);
    } else {
      spinning = false;
    }
  };
  // Starts again from zero, so that the paints of the control measurement do not count for the
  // spin.
  paints = 0;
  ASSERT_TRUE(app->post(spin));
  // `spinning` turns false only in the run that posts no further one, so nothing that refers to
  // these locals is left in the queue afterwards.
  ASSERT_TRUE(testing::iterate_until([&] { return !spinning; }));
  paints_during_spin = paints;
  // The handler writes to the local `paints`, while the window lives on until TearDown, so it must
  // be disconnected before the test returns.
  g_signal_handler_disconnect(view, counter);
  EXPECT_GT(paints_during_spin, 0) << "nothing was painted while the task kept posting itself";
}

// Downloads ask where to go; a cancelled choice writes nothing, a chosen place gets the file.
TEST_F(Toolkit, DownloadsAskWhereToSave) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return testing::view_of("a") != nullptr; }));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qv-download-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  auto chooser = [] {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    return found;
  };
  struct Outcome {
    bool finished = false;
    bool failed = false;
  };
  auto start = [&](Outcome& outcome) {
    WebKitDownload* download =
        webkit_web_view_download_uri(testing::view_of("a"), "data:text/plain,hello%20there");
    auto finished = +[](Outcome* o) { o->finished = true; };
    auto failed = +[](Outcome* o) { o->failed = true; };
    g_signal_connect_swapped(download, "finished", G_CALLBACK(finished), &outcome);
    g_signal_connect_swapped(download, "failed", G_CALLBACK(failed), &outcome);
    return download;
  };

  // A name typed as a user types it, taken in by the chooser before the answer: GTK 3's file
  // chooser updates its selection 150 ms after each change of the name, and one destroyed
  // (as the answer destroys it) before then runs that update on its freed file list.
  auto type_name = [](GtkWidget* dialog, const char* name) {
    bool taken = false;
    const gulong handler = g_signal_connect_swapped(
        dialog, "selection-changed", G_CALLBACK(+[](bool* done) { *done = true; }), &taken);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
    const bool settled = testing::iterate_until([&] { return taken; });
    g_signal_handler_disconnect(dialog, handler);
    return settled;
  };

  Outcome cancelled;
  WebKitDownload* first = start(cancelled);
  ASSERT_TRUE(testing::iterate_until([&] { return chooser() != nullptr; }))
      << "no file chooser was shown";
  ASSERT_TRUE(type_name(chooser(), "cancelled.txt"));
  gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(testing::iterate_until([&] { return cancelled.finished; }));
  EXPECT_TRUE(cancelled.failed);
  g_object_unref(first);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && std::filesystem::exists(downloads))
    for (const auto& entry : std::filesystem::directory_iterator(downloads))
      ADD_FAILURE() << "written without asking: " << entry.path();

  Outcome saved;
  WebKitDownload* second = start(saved);
  ASSERT_TRUE(testing::iterate_until([&] { return chooser() != nullptr; }));
  GtkWidget* dialog = chooser();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  ASSERT_TRUE(type_name(dialog, "saved.txt"));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(testing::iterate_until([&] { return saved.finished; }));
  EXPECT_FALSE(saved.failed);
  g_object_unref(second);
  std::ifstream file(folder / "saved.txt");
  std::string content((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(content, "hello there");
  std::filesystem::remove_all(folder);
}

// Cookies (and the rest of the pages' website data) are kept in the application's own data
// folder, so that a signed-in interface stays signed in at the next start.
TEST_F(Toolkit, WebsiteDataIsKeptInTheApplicationsDataFolder) {
  ASSERT_TRUE(app->create_window(page("a")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return testing::view_of("a") != nullptr; }));
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(
          webkit_web_view_get_context(testing::view_of("a"))));
  SoupCookie* cookie = soup_cookie_new("session", "kept", "127.0.0.1", "/", 3600);
  bool added = false;
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer done) {
        *static_cast<bool*>(done) =
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      },
      &added);
  soup_cookie_free(cookie);
  ASSERT_TRUE(testing::iterate_until([&] { return added; }));

  const std::filesystem::path store =
      std::filesystem::path(g_get_user_data_dir()) / "com.quorvane.loomery" / "cookies.sqlite";
  auto holds_cookie = [&] {
    std::ifstream in(store, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return bytes.find("session") != std::string::npos && bytes.find("kept") != std::string::npos;
  };
  EXPECT_TRUE(testing::iterate_until(holds_cookie)) << store << " does not hold the cookie";
}

// A window that prepares the next view: once its page has loaded, a web process is started for
// the next window, which then starts none of its own.
TEST_F(Toolkit, TheNextWindowTakesTheViewPreparedForIt) {
  auto pids = [] {
    auto list = testing::web_processes();
    return std::set<pid_t>(list.begin(), list.end());
  };
  WindowSettings first = page("a");
  first.prepare_next_view = true;
  const auto before = pids();
  ASSERT_TRUE(app->create_window(first).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  std::set<pid_t> prepared;
  ASSERT_TRUE(testing::iterate_until([&] {
    prepared = pids();
    return std::count_if(prepared.begin(), prepared.end(),
                         [&](pid_t p) { return !before.count(p); }) >= 2;
  })) << "no web process was started ahead of the next window";

  testing::reports().clear();
  ASSERT_TRUE(app->create_window(page("b")).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !testing::reports().empty(); }));
  for (pid_t p : pids()) EXPECT_TRUE(prepared.count(p)) << "a web process was started for b";
}

}  // namespace
}  // namespace qv::toolkit

// The run lifecycle through the real run(), in a child process: the order of run events and
// service calls, the fatal paths, and the signals that end the application.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keyboard_layouts.h"

namespace {

struct Child {
  GSubprocess* process = nullptr;
  GDataInputStream* out = nullptr;

  explicit Child(const char* mode) {
    const char* argv[] = {QV_LIFECYCLE_CHILD, mode, nullptr};
    GError* error = nullptr;
    process = g_subprocess_newv(argv,
                                static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                              G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                &error);
    if (!process) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  }
  ~Child() {
    if (process && !g_subprocess_get_if_exited(process) && !g_subprocess_get_if_signaled(process))
      g_subprocess_force_exit(process);
    if (out) g_object_unref(out);
    if (process) g_object_unref(process);
  }

  /// The next line of its standard output; empty at its end.
  std::string line() {
    gsize length = 0;
    char* text = g_data_input_stream_read_line(out, &length, nullptr, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  /// Reads lines until `wanted`; false when the output ends first.
  bool wait_for(const std::string& wanted, std::vector<std::string>* seen = nullptr) {
    for (std::string l = line(); !l.empty(); l = line()) {
      if (seen) seen->push_back(l);
      if (l == wanted) return true;
    }
    return false;
  }
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    for (std::string l = line(); !l.empty(); l = line()) lines.push_back(l);
    return lines;
  }
  std::string error_output() {
    GInputStream* err = g_subprocess_get_stderr_pipe(process);
    std::string text;
    char buffer[4096];
    gssize n;
    while ((n = g_input_stream_read(err, buffer, sizeof buffer, nullptr, nullptr)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  /// Waits for the end; returns the raw wait status.
  int finish() {
    g_subprocess_wait(process, nullptr, nullptr);
    return g_subprocess_get_status(process);
  }
  void signal(int number) { g_subprocess_send_signal(process, number); }
};

using Lines = std::vector<std::string>;

TEST(Lifecycle, RunEventsComeInOrderAndServicesHearTheExitFirst) {
  Child child("events");
  Lines lines = child.rest();
  const int status = child.finish();
  EXPECT_EQ(lines, (Lines{"first init", "second init", "first ready", "second ready", "setup",
                          "handler Ready", "handler ExitRequested", "vetoed",
                          "handler ExitRequested", "first exit", "second exit", "handler Exit"}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Lifecycle, FatalStartsRunTheServicesExitAndEndWith101) {
  struct Case {
    const char* mode;
    Lines lines;
    std::string error;
  } cases[] = {
      // Once the application runs, its handler hears the Exit too: it stops what it started.
      {"failing-setup",
       {"first init", "second init", "first ready", "second ready", "setup", "first exit",
        "second exit", "handler Exit"},
       "Lifecycle failed to start: boom\n"},
      {"fatal-from-hook",
       {"first init", "second init", "first ready", "second ready", "setup", "first exit",
        "second exit", "handler Exit"},
       "failed to spawn thread\n"},
      {"failing-build",
       {"first init", "second init", "first exit"},
       "failed to build Lifecycle: second cannot start\n"},
  };
  for (const auto& c : cases) {
    Child child(c.mode);
    EXPECT_EQ(child.rest(), c.lines) << c.mode;
    EXPECT_EQ(child.error_output(), c.error) << c.mode;
    const int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << c.mode;
    EXPECT_EQ(WEXITSTATUS(status), 101) << c.mode;
  }
}

TEST(Lifecycle, TerminationSignalsEndTheRunLikeClosingTheLastWindow) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    Child child("signals");
    ASSERT_TRUE(child.wait_for("handler Ready")) << number;
    child.signal(number);
    EXPECT_EQ(child.rest(), (Lines{"first exit", "second exit", "handler Exit"})) << number;
    const int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << number;
    EXPECT_EQ(WEXITSTATUS(status), 0) << number;
  }
}

/// Presses `keys` (xdotool's names) in a child's window and expects the run to end as if its
/// last window were closed.
void ctrl_q_ends_the_run(const std::string& keys) {
  Child child("two-windows");
  ASSERT_TRUE(child.wait_for("handler Ready"));
  // Pressed on the X server, in the window that has the focus, as a user presses it. The
  // search walks every window on the display and gives up when one goes away under it (the
  // engine's own come and go): it is asked again until it names the window.
  std::string window;
  for (int attempt = 0; attempt < 300 && window.empty(); ++attempt) {
    char* found = nullptr;
    int searched = -1;
    if (g_spawn_command_line_sync("xdotool search --onlyvisible --name ^two$", &found, nullptr,
                                  &searched, nullptr) &&
        g_spawn_check_wait_status(searched, nullptr) && found)
      window = std::string(g_strstrip(found)).substr(0, std::string(found).find('\n'));
    g_free(found);
    if (window.empty()) g_usleep(100 * 1000);
  }
  ASSERT_FALSE(window.empty()) << "no window \"two\" on the display";
  const std::string press =
      "xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys;
  int status = -1;
  char* said = nullptr;
  ASSERT_TRUE(g_spawn_command_line_sync(press.c_str(), nullptr, &said, &status, nullptr));
  const std::string xdotool_said = said ? said : "";
  g_free(said);
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << xdotool_said;
  // A child that does not quit is ended after a generous deadline, so that the test fails
  // instead of waiting for its output for ever.
  std::promise<void> ended;
  std::thread deadline([&child, done = ended.get_future()] {
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout)
      child.signal(SIGKILL);
  });
  const Lines lines = child.rest();
  ended.set_value();
  deadline.join();
  EXPECT_EQ(lines, (Lines{"handler ExitRequested", "first exit", "second exit", "handler Exit"}));
  const int end = child.finish();
  ASSERT_TRUE(WIFEXITED(end));
  EXPECT_EQ(WEXITSTATUS(end), 0);
}

TEST(Lifecycle, CtrlQEndsTheRunWithEveryWindowOpenLikeClosingTheLastOne) {
  struct Case {
    const char* layouts;  // of the display, none for the one it has
    const char* keys;
  };
  // On a Russian layout, Ctrl and the key of Q (which writes "й" there).
  for (const Case& c : {Case{nullptr, "ctrl+q"}, Case{"us,ru", "ctrl+Cyrillic_shorti"}}) {
    SCOPED_TRACE(c.keys);
    std::optional<qv::toolkit::testing::KeyboardLayouts> layouts;
    if (c.layouts) layouts.emplace(c.layouts);
    ctrl_q_ends_the_run(c.keys);
  }
}

TEST(Lifecycle, ASecondSignalDuringABlockingExitEndsTheProcessAtOnce) {
  Child child("blocking-exit");
  ASSERT_TRUE(child.wait_for("handler Ready"));
  child.signal(SIGTERM);
  ASSERT_TRUE(child.wait_for("first exit"));
  child.signal(SIGTERM);
  const int status = child.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended on its own, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(child.rest(), Lines{}) << "the blocked exit handler returned";
}

}  // namespace

// The keys of a window, pressed on the X server (xdotool, through XTEST) as a user presses
// them, against pages that try to swallow every key.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "keyboard_layouts.h"
#include "test_server.h"

namespace qv::toolkit {
namespace {

// Cancels every key it sees, and tells its server of each one.
constexpr char kGreedyPage[] = R"(<!doctype html><title>greedy</title><body><p>keys</p><script>
  addEventListener("keydown", (e) => {
    e.preventDefault();
    fetch("/key/" + encodeURIComponent(e.key));
  }, true);
</script>)";

/// The events of "k" since the test began. The listener is added once per process.
std::vector<WindowEvent>& heard() {
  static std::vector<WindowEvent> events;
  return events;
}

std::vector<double> zooms_heard() {
  std::vector<double> zooms;
  for (const WindowEvent& e : heard())
    if (e.kind == WindowEventKind::ZoomChanged) zooms.push_back(e.zoom);
  return zooms;
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    static bool listening = false;
    if (!listening) {
      app->add_window_listener([](const AppHandle&, const WindowEvent& event) {
        if (event.label != "k") return;
        heard().push_back(event);
        heard().back().label = {};  // the text it points to is gone after the call
      });
      listening = true;
    }
    heard().clear();
    for (const char* path : {"/a", "/b"}) server.page(path, kGreedyPage);
  }
  void TearDown() override {
    if (app && app->has_window("k")) (void)app->destroy("k");
  }

  /// Opens "k" at `url` and waits until its page has loaded.
  void open(const std::string& url) {
    ASSERT_TRUE(
        app->create_window(
               WindowSettings{.label = "k", .url = url, .title = "keys", .inner_size = {400, 300}})
            .ok());
    wait_loaded();
  }
  void wait_loaded() {
    WebKitWebView* view = testing::view_of("keys");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(testing::iterate_until([&] { return !webkit_web_view_is_loading(view); }));
  }

  /// Gives "k" the keyboard focus and presses `keys` (xdotool's names) on the X server.
  void press(const std::string& keys) { testing::press_keys(testing::view_of("keys"), keys); }

  std::size_t asked(const std::string& path) const {
    return std::count(server.requests().begin(), server.requests().end(), path);
  }

  std::shared_ptr<AppCore> app;
  testing::TestServer server;
};

TEST_F(Keys, ZoomKeysStepThePageZoomAndTellTheListeners) {
  struct Case {
    const char* keys;
    double from;
    double to;
  };
  const Case cases[] = {
      {"ctrl+plus", 1.0, 1.1},  {"ctrl+equal", 1.0, 1.1},       {"ctrl+KP_Add", 1.25, 1.5},
      {"ctrl+minus", 1.0, 0.9}, {"ctrl+KP_Subtract", 0.5, 0.3}, {"ctrl+0", 1.75, 1.0},
      {"ctrl+plus", 3.0, 3.0},
  };
  open(server.url("/a"));
  for (const Case& c : cases) {
    ASSERT_TRUE(app->set_zoom("k", c.from).ok());
    heard().clear();
    press(c.keys);
    const auto reached = [&] { return std::abs(*app->zoom("k") - c.to) < 1e-6; };
    if (c.to != c.from) {
      EXPECT_TRUE(testing::iterate_until(reached)) << c.keys << " from " << c.from;
    }
    testing::iterate_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(reached()) << c.keys << " from " << c.from << ": " << *app->zoom("k");
    if (c.to != c.from) {
      EXPECT_EQ(zooms_heard(), std::vector<double>{c.to}) << c.keys;
    }
  }
  // None of them reached the page; other keys do.
  press("x");
  EXPECT_TRUE(testing::iterate_until([&] { return asked("/key/x") == 1; }));
  for (const char* taken : {"/key/%2B", "/key/+", "/key/=", "/key/-", "/key/0"})
    EXPECT_EQ(asked(taken), 0u) << taken;
}

TEST_F(Keys, ReloadKeysLoadThePageAgain) {
  open(server.url("/a"));
  std::size_t loads = asked("/a");
  for (const char* keys : {"F5", "ctrl+r"}) {
    press(keys);
    EXPECT_TRUE(testing::iterate_until([&] { return asked("/a") == loads + 1; })) << keys;
    loads = asked("/a");
    wait_loaded();
  }
}

TEST_F(Keys, AltLeftGoesBackOnTheWebButNeverFromOrToTheApplicationsOwnPages) {
  const std::string notice = "loomery://localhost/index.html#error=x";
  struct Case {
    std::vector<std::string> visited;
    std::string after;
  };
  const Case cases[] = {
      {{server.url("/a"), server.url("/b")}, server.url("/a")},
      {{server.url("/a")}, server.url("/a")},                                    // no history
      {{server.url("/a"), notice}, notice},                                      // from a Notice
      {{"loomery://localhost/index.html", server.url("/b")}, server.url("/b")},  // to one
  };
  for (const Case& c : cases) {
    open(c.visited.front());
    for (std::size_t i = 1; i < c.visited.size(); ++i) {
      ASSERT_TRUE(app->navigate("k", *url::Url::parse(c.visited[i])).ok());
      wait_loaded();
    }
    press("alt+Left");
    if (c.after != c.visited.back()) {
      EXPECT_TRUE(testing::iterate_until([&] { return *app->current_url("k") == c.after; }));
    }
    testing::iterate_for(std::chrono::milliseconds(300));
    EXPECT_EQ(*app->current_url("k"), c.after) << c.visited.back();
    (void)app->destroy("k");
    testing::iterate_for(std::chrono::milliseconds(50));
  }
}

TEST_F(Keys, CtrlWClosesTheWindowAsTheWindowManagerWould) {
  open(server.url("/a"));
  heard().clear();
  press("ctrl+w");
  EXPECT_TRUE(testing::iterate_until([&] { return !app->has_window("k"); }));
  std::vector<WindowEventKind> kinds;
  for (const WindowEvent& e : heard())
    if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed)
      kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
}

// Whether this process's keymap (which turns the X server's key codes into keyvals) has
// `keyval` on some key.
bool keymap_has(guint keyval) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  const bool has = gdk_keymap_get_entries_for_keyval(
      gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count);
  g_free(keys);
  return has && count > 0;
}

TEST_F(Keys, LettersGoByTheLatinGroupOnlyWhereTheLayoutWritesNoLatin) {
  // Each key is pressed by the keyval named, on the first key and in the group that write it.
  struct Case {
    const char* layouts;
    guint marker;        // a keyval of the layout, to know this process has the keymap
    const char* letter;  // a letter alone, which the page hears as `heard`
    const char* heard;
    const char* reload;  // where Ctrl+R is expected
    const char* kept;    // a Ctrl+key the page hears as `kept_heard`; no shortcut
    const char* kept_heard;
    const char* close;  // where Ctrl+W is expected
  };
  const Case cases[] = {
      // Russian beside a Latin group, in the keys of R, D and W.
      {"us,ru", GDK_KEY_Cyrillic_tse, "Cyrillic_tse", "/key/ц", "ctrl+Cyrillic_ka",
       "ctrl+Cyrillic_ve", "/key/в", "ctrl+Cyrillic_tse"},
      // Greek, with the Latin group after it.
      {"gr,us", GDK_KEY_Greek_finalsmallsigma, "Greek_finalsmallsigma", "/key/ς", "ctrl+Greek_rho",
       "ctrl+Greek_omega", "/key/ω", "ctrl+Greek_finalsmallsigma"},
      // AZERTY's Z is on the key where the Latin group before it has W: Ctrl+Z stays Ctrl+Z.
      {"us,fr", GDK_KEY_eacute, "eacute", "/key/é", "ctrl+r", "ctrl+z", "/key/z", "ctrl+w"},
  };
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  int changes = 0;
  const gulong handler = g_signal_connect(
      keymap, "keys-changed",
      G_CALLBACK(+[](GdkKeymap*, gpointer count) { ++*static_cast<int*>(count); }), &changes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layouts);
    {
      const int before = changes;
      testing::KeyboardLayouts layouts(c.layouts);
      ASSERT_TRUE(layouts.ok());
      ASSERT_TRUE(testing::iterate_until([&] { return changes > before && keymap_has(c.marker); }));
      open(server.url("/a"));
      press(c.letter);
      EXPECT_TRUE(testing::iterate_until([&] { return asked(c.heard) == 1; }));
      const std::size_t loads = asked("/a");
      press(c.reload);
      EXPECT_TRUE(testing::iterate_until([&] { return asked("/a") == loads + 1; }));
      wait_loaded();
      press(c.kept);
      EXPECT_TRUE(testing::iterate_until([&] { return asked(c.kept_heard) == 1; }));
      EXPECT_TRUE(app->has_window("k"));
      press(c.close);
      EXPECT_TRUE(testing::iterate_until([&] { return !app->has_window("k"); }));
    }
    // The layouts before are back, also for the keymap of the next case or test.
    const int restored = changes;
    EXPECT_TRUE(
        testing::iterate_until([&] { return changes > restored || !keymap_has(c.marker); }));
  }
  g_signal_handler_disconnect(keymap, handler);
}

// --- With a window manager (tests/gtk/with-openbox.sh) -----------------------------------

class ManagedKeys : public Keys {
 protected:
  void SetUp() override {
    if (!getenv("QV_WINDOW_MANAGER")) GTEST_SKIP() << "needs a window manager";
    Keys::SetUp();
  }
};

TEST_F(ManagedKeys, F11TakesTheWindowToFullScreenAndBack) {
  open(server.url("/a"));
  press("F11");
  EXPECT_TRUE(testing::iterate_until([&] { return *app->is_fullscreen("k"); }));
  press("F11");
  EXPECT_TRUE(testing::iterate_until([&] { return !*app->is_fullscreen("k"); }));
}

}  // namespace
}  // namespace qv::toolkit

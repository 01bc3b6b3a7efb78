// Window geometry, states and window events on the real GTK backend (X11, no window manager:
// the X server applies moves and resizes itself).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

// Drives one window, "g", through the shared application and checks each change by reading the
// state back, by searching a log of window events, or both. The log is one list for the process: a
// listener added by the first SetUp appends to it, and SetUp empties it before each test. An entry
// also holds whether the window was visible and maximised when the event arrived, which a later
// query could not tell. Changes that the X server or window manager must answer are awaited by
// running the main loop until the expected state or event is there.
struct Seen {
  std::string label;
  WindowEventKind kind;
  PhysicalPosition position;
  PhysicalSize size;
  bool visible_then = false;
  bool maximized_then = false;
};

/// Every window event of the run, oldest first. The listener is added once per process.
std::vector<Seen>& seen() {
  static std::vector<Seen> events;
  return events;
}

class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    app = testing::shared_app();
    ASSERT_TRUE(app);
    // The application outlives the fixture, which is built anew for each test. A second listener
    // would log each event twice and upset the tests that count events or compare their exact
    // order.
    static bool listening = false;
    if (!listening) {
      // The lambda captures nothing, so it holds no pointer to the fixture that added it and may
      // run after that fixture is gone.
      app->add_window_listener([](const AppHandle& handle, const WindowEvent& event) {
        auto visible = handle->is_visible(event.label);
        auto maximized = handle->is_maximized(event.label);
        // A state query that fails is logged as false.
        seen().push_back({std::string(event.label), event.kind, event.position, event.size,
                          visible.ok() && *visible, maximized.ok() && *maximized});
      });
      listening = true;
    }
    seen().clear();
  }
  void TearDown() override {
    // The fixture's app is still null here when SetUp was skipped or failed, since googletest runs
    // TearDown even then. The has_window check covers the test that has already closed "g".
    if (app && app->has_window("g")) (void)app->destroy("g");
  }
  static WindowSettings page() {
    return WindowSettings{.label = "g",
                          .url = "loomery://localhost/index.html",
                          .title = "geometry",
                          .inner_size = {400, 300}};
  }
  // An empty `match` accepts an event of that kind with whatever values it carries.
  bool saw(WindowEventKind kind, const std::function<bool(const Seen&)>& match = nullptr) {
    for (const Seen& s : seen())
      if (s.label == "g" && s.kind == kind && (!match || match(s))) return true;
    return false;
  }
  static GtkWindow* toplevel_titled(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it; it = it->next)
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), title) == 0)
        found = GTK_WINDOW(it->data);
    // Frees the list cells alone: the windows belong to GTK, and the returned pointer is valid
    // just as long as its window lives.
    g_list_free(all);
    return found;
  }
  std::shared_ptr<AppCore> app;
};

TEST_F(Geometry, ReadyComesBeforeTheFirstShowAndTheRestoreMayPlaceTheWindow) {
  ASSERT_TRUE(app->create_window(page()).ok());
  ASSERT_FALSE(seen().empty());
  EXPECT_EQ(seen().front().kind, WindowEventKind::Ready);
  // The event was logged while the window was still hidden, yet the next check finds it visible,
  // so the show falls between Ready and the return of create_window.
  EXPECT_FALSE(seen().front().visible_then);
  EXPECT_TRUE(*app->is_visible("g"));
  EXPECT_TRUE(app->can_position_windows());
  EXPECT_EQ(app->monitors(), (std::vector<PhysicalRect>{{0, 0, 1280, 1024}}));
}

TEST_F(Geometry, MovesAndResizesAreAppliedReadBackAndReported) {
  ASSERT_TRUE(app->create_window(page()).ok());
  ASSERT_TRUE(app->set_outer_position("g", {124, 78}).ok());
  ASSERT_TRUE(app->set_inner_size("g", {640, 480}).ok());
  // The two events may come in either order, with intermediate ones among them; both final values
  // must have been logged before the state is read back.
  ASSERT_TRUE(testing::iterate_until([&] {
    return saw(WindowEventKind::Moved,
               [](const Seen& s) {
                 return s.position == PhysicalPosition{124, 78};
               }) &&
           saw(WindowEventKind::Resized, [](const Seen& s) {
             return s.size == PhysicalSize{640, 480};
           });
  }));
  EXPECT_EQ(*app->outer_position("g"), (PhysicalPosition{124, 78}));
  EXPECT_EQ(*app->inner_size("g"), (PhysicalSize{640, 480}));
  // A move alone reports no resize.
  const std::size_t resizes = std::count_if(seen().begin(), seen().end(), [](const Seen& s) {
    return s.kind == WindowEventKind::Resized;
  });
  ASSERT_TRUE(app->set_outer_position("g", {10, 20}).ok());
  ASSERT_TRUE(testing::iterate_until([&] {
    return saw(WindowEventKind::Moved, [](const Seen& s) {
      return s.position == PhysicalPosition{10, 20};
    });
  }));
  EXPECT_EQ(std::count_if(seen().begin(), seen().end(),
                          [](const Seen& s) { return s.kind == WindowEventKind::Resized; }),
            static_cast<long>(resizes));
}

TEST_F(Geometry, SizesNoWindowCanHaveAreRefused) {
  ASSERT_TRUE(app->create_window(page()).ok());
  // Zero in either dimension, then a width beyond 2147483647, the largest int, which is the type
  // GTK takes sizes in: 4000000000 would wrap to -294967296.
  for (PhysicalSize size :
       {PhysicalSize{0, 300}, PhysicalSize{400, 0}, PhysicalSize{4000000000u, 300}})
    EXPECT_FALSE(app->set_inner_size("g", size).ok()) << size.width << "x" << size.height;
  // The size is a valid one here, so the refusal can come from the unknown label alone.
  EXPECT_FALSE(app->set_inner_size("missing", {400, 300}).ok());
}

TEST_F(Geometry, DecorationsAndVisibilityAreReadBackAndReported) {
  ASSERT_TRUE(app->create_window(page()).ok());
  EXPECT_TRUE(*app->is_decorated("g"));
  ASSERT_TRUE(app->set_decorated("g", false).ok());
  EXPECT_FALSE(*app->is_decorated("g"));
  EXPECT_FALSE(*app->is_minimized("g"));
  EXPECT_FALSE(*app->is_maximized("g"));
  EXPECT_FALSE(*app->is_fullscreen("g"));
  // Drops what creation and the decoration change logged, so that the StateChanged found below
  // comes from hide.
  seen().clear();
  ASSERT_TRUE(app->hide("g").ok());
  EXPECT_FALSE(*app->is_visible("g"));
  EXPECT_TRUE(saw(WindowEventKind::StateChanged));
}

TEST_F(Geometry, ACloseRequestIsReportedAndTheCloseGoesOn) {
  ASSERT_TRUE(app->create_window(page()).ok());
  GtkWindow* window = toplevel_titled("geometry");
  ASSERT_NE(window, nullptr);
  // GTK delivers the close from the main loop, hence the wait below. `window` must not be used
  // once "g" is gone.
  gtk_window_close(window);
  ASSERT_TRUE(testing::iterate_until([&] { return !app->has_window("g"); }));
  std::vector<WindowEventKind> kinds;
  for (const Seen& s : seen())
    if (s.kind == WindowEventKind::CloseRequested || s.kind == WindowEventKind::Destroyed)
      kinds.push_back(s.kind);
  // Comparing the whole list checks the order and also that each of the two events came exactly
  // once.
  EXPECT_EQ(kinds, (std::vector{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
}

// --- With a window manager (tests/gtk/with-openbox.sh) -----------------------------------

class Managed : public Geometry {
 protected:
  void SetUp() override {
    // The skip returns before Geometry::SetUp, so no application is requested and `app` stays
    // null.
    if (!getenv("QV_WINDOW_MANAGER")) GTEST_SKIP() << "needs a window manager";
    Geometry::SetUp();
  }
  /// Creates "g" and waits until the window manager has shown it.
  void open_managed() {
    ASSERT_TRUE(app->create_window(page()).ok());
    GtkWindow* window = toplevel_titled("geometry");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::iterate_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(window)) && saw(WindowEventKind::Resized);
    }));
  }
};

TEST_F(Managed, AMaximisedSizeIsReportedOnlyOnceTheWindowCountsAsMaximised) {
  open_managed();
  // Read back instead of assumed to be 400x300, as a window manager may grant another size.
  const PhysicalSize normal = *app->inner_size("g");
  seen().clear();
  ASSERT_TRUE(app->set_maximized("g", true).ok());
  ASSERT_TRUE(testing::iterate_until([&] {
    return *app->is_maximized("g") &&
           saw(WindowEventKind::Resized, [&](const Seen& s) { return s.size != normal; });
  }));
  // Looks at each logged event, not just the one that ended the wait: a single resize to a new
  // size, logged while the window did not yet count as maximised, fails the test.
  for (const Seen& s : seen()) {
    if (s.kind == WindowEventKind::Resized && s.size != normal) {
      EXPECT_TRUE(s.maximized_then) << s.size.width << "x" << s.size.height;
    }
  }
}

TEST_F(Managed, MinimisedAndFullScreenAreReadFromTheWindowManager) {
  open_managed();
  GtkWindow* window = toplevel_titled("geometry");
  seen().clear();
  // Goes to GTK directly, past the application's own calls, so is_minimized has to learn of the
  // change from the window system.
  gtk_window_iconify(window);
  ASSERT_TRUE(testing::iterate_until([&] { return *app->is_minimized("g"); }));
  EXPECT_TRUE(saw(WindowEventKind::StateChanged));
  ASSERT_TRUE(app->unminimize("g").ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !*app->is_minimized("g"); }));
  ASSERT_TRUE(app->set_fullscreen("g", true).ok());
  // State and size can change at different moments, so the wait asks for both; 1280x1024 is the
  // whole monitor that the first test expects.
  ASSERT_TRUE(testing::iterate_until([&] {
    return *app->is_fullscreen("g") && *app->inner_size("g") == PhysicalSize{1280, 1024};
  }));
  ASSERT_TRUE(app->set_fullscreen("g", false).ok());
  ASSERT_TRUE(testing::iterate_until([&] { return !*app->is_fullscreen("g"); }));
}

}  // namespace
}  // namespace qv::toolkit

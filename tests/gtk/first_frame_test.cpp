// The loading window's first frame, drawn by the shell, against the page that replaces it: read
// from the window's pixels as the display holds them, every 20 ms from the first frame until
// the page has painted. Each picture is cut into bands of rows that differ from the
// background (the mark, the name, the status line, the ring); the bands' boxes and colours of
// the shell's drawing must be the page's. Run at scale 1 and, as a test of its own, at 2.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtk_fixture.h"

namespace qv::toolkit {
namespace {

using Pixel = std::uint32_t;  // 0xRRGGBB

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
  bool first_frame_shown = false;  // the shell's drawing was up when it was taken

  Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// One band of rows that differ from the background: its box and its commonest colour.
struct Band {
  int top, bottom, left, right;  // inclusive, device pixels
  Pixel colour;
};

int distance(Pixel a, Pixel b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
  return d;
}

/// Bands of rows with a pixel unlike the background (the top-left pixel), in order. A faint
/// edge of antialiasing counts as background.
std::vector<Band> bands(const Picture& p) {
  const Pixel bg = p.at(0, 0);
  std::vector<Band> out;
  bool open = false;
  std::map<Pixel, int> counts;
  for (int y = 0; y < p.height; ++y) {
    int left = p.width, right = -1;
    for (int x = 0; x < p.width; ++x) {
      if (distance(p.at(x, y), bg) <= 48) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      ++counts[p.at(x, y)];
    }
    if (right >= 0 && !open) {
      out.push_back({y, y, left, right, 0});
      open = true;
    } else if (right >= 0) {
      out.back().bottom = y;
      out.back().left = std::min(out.back().left, left);
      out.back().right = std::max(out.back().right, right);
    }
    if ((right < 0 || y == p.height - 1) && open) {
      int best = 0;
      for (const auto& [colour, n] : counts)
        if (n > best) best = n, out.back().colour = colour;
      counts.clear();
      open = false;
    }
  }
  return out;
}

std::string describe(const std::vector<Band>& b) {
  std::ostringstream s;
  for (const auto& band : b)
    s << "[y " << band.top << ".." << band.bottom << " x " << band.left << ".." << band.right
      << " #" << std::hex << band.colour << std::dec << "] ";
  return s.str();
}

GtkWidget* toplevel(const char* title) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
      found = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  return found;
}

/// Whether the shell's drawing is still shown over the view.
bool drawing_shown(GtkWidget* widget) {
  if (GTK_IS_DRAWING_AREA(widget)) return gtk_widget_get_visible(widget);
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool shown = false;
  for (GList* l = children; l && !shown; l = l->next) shown = drawing_shown(GTK_WIDGET(l->data));
  g_list_free(children);
  return shown;
}

Picture take(GtkWidget* window) {
  Picture p;
  GdkWindow* w = gtk_widget_get_window(window);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!pixbuf) return p;
  p.width = gdk_pixbuf_get_width(pixbuf);
  p.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const guchar* px = data + y * stride + x * channels;
      p.pixels[static_cast<std::size_t>(y) * p.width + x] = (px[0] << 16) | (px[1] << 8) | px[2];
    }
  g_object_unref(pixbuf);
  p.first_frame_shown = drawing_shown(window);
  return p;
}

struct Pictures {
  std::vector<Picture> shell;  // taken while the shell's drawing was up
  std::vector<Picture> page;   // taken after the page took over
  int scale = 1;
};

class FirstFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = testing::shared_app(); }
  static void TearDownTestSuite() { app_.reset(); }
  void TearDown() override {
    if (app_ && app_->has_window("ff")) (void)app_->destroy("ff");
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations",
                 TRUE, nullptr);
    testing::iterate_for(std::chrono::milliseconds(100));
    testing::reports().clear();
  }

  /// Opens the loading page in a window that draws its first frame, and takes a picture
  /// every 20 ms from its first frame on screen until five after the page has taken over.
  Pictures open(bool dark, bool animations) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                 "gtk-enable-animations", animations, nullptr);
    WindowSettings settings{.label = "ff",
                            .url = "loomery://localhost/index.html",
                            .title = "ff",
                            .inner_size = {520, 420},
                            .resizable = false,
                            .background = Rgb{0xf7f7f5},
                            .background_dark = Rgb{0x0f1216},
                            .native_first_frame = true};
    Pictures run;
    EXPECT_TRUE(app_->create_window(settings).ok());
    GtkWidget* window = toplevel("ff");
    if (!window) {
      ADD_FAILURE() << "no window";
      return run;
    }
    run.scale = gtk_widget_get_scale_factor(window);
    // From the window's first frame: the first draw of the mapped window has been handed to
    // the display when the next main-loop iteration runs.
    bool drawn = false;
    const gulong drawn_id = g_signal_connect_after(
        window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return FALSE;
        }),
        &drawn);
    EXPECT_TRUE(testing::iterate_until([&] { return drawn; }));
    g_signal_handler_disconnect(window, drawn_id);
    // The drawing's hiding shows on the display only once the window has drawn without it:
    // until then the display still holds the drawing's pixels.
    bool drawn_without = false;
    const gulong without_id = g_signal_connect_after(
        window, "draw", G_CALLBACK(+[](GtkWidget* drawn, cairo_t*, gpointer flag) -> gboolean {
          if (!drawing_shown(drawn)) *static_cast<bool*>(flag) = true;
          return FALSE;
        }),
        &drawn_without);
    int after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (after < 5 && std::chrono::steady_clock::now() < deadline) {
      gdk_display_sync(gdk_display_get_default());
      Picture p = take(window);
      if (!drawn_without) p.first_frame_shown = true;
      if (p.first_frame_shown) {
        run.shell.push_back(std::move(p));
      } else {
        run.page.push_back(std::move(p));
        ++after;
      }
      testing::iterate_for(std::chrono::milliseconds(20));
    }
    g_signal_handler_disconnect(window, without_id);
    return run;
  }

  /// The bands of `reference` (the painted page) against every picture's.
  static void expect_same_design(const Pictures& run, const char* what) {
    ASSERT_FALSE(run.shell.empty()) << what << ": no picture of the shell's drawing";
    ASSERT_FALSE(run.page.empty()) << what << ": the page never took over";
    const auto reference = bands(run.page.back());
    // The mark, the name, the status line and the ring.
    ASSERT_EQ(reference.size(), 4u) << what << ": " << describe(reference);
    const int tolerance = 2 * run.scale;
    auto check = [&](const Picture& p, const char* which, std::size_t index) {
      const auto got = bands(p);
      ASSERT_EQ(got.size(), reference.size())
          << what << ", " << which << " picture " << index << ": " << describe(got)
          << " against the page's " << describe(reference);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const Band& a = got[i];
        const Band& b = reference[i];
        EXPECT_LE(std::abs(a.top - b.top), tolerance)
            << what << " " << which << " band " << i << ": " << describe(got) << " / "
            << describe(reference);
        EXPECT_LE(std::abs(a.bottom - b.bottom), tolerance) << what << " " << which << " " << i;
        EXPECT_LE(std::abs(a.left - b.left), tolerance) << what << " " << which << " " << i;
        EXPECT_LE(std::abs(a.right - b.right), tolerance) << what << " " << which << " " << i;
        EXPECT_EQ(a.colour, b.colour) << what << " " << which << " band " << i << ": "
                                      << describe(got) << " / " << describe(reference);
      }
    };
    EXPECT_EQ(run.shell.front().at(0, 0), run.page.back().at(0, 0)) << what << ": background";
    for (std::size_t i = 0; i < run.shell.size(); ++i) check(run.shell[i], "shell", i);
    for (std::size_t i = 0; i < run.page.size(); ++i) check(run.page[i], "page", i);
  }

  /// Whether the ring's pixels (the last band's rows) differ between two pictures.
  static bool ring_moved(const Picture& a, const Picture& b) {
    const auto ring = bands(a).back();
    for (int y = ring.top; y <= ring.bottom; ++y)
      for (int x = ring.left; x <= ring.right; ++x)
        if (a.at(x, y) != b.at(x, y)) return true;
    return false;
  }

  static std::shared_ptr<AppCore> app_;
};

std::shared_ptr<AppCore> FirstFrame::app_;

TEST_F(FirstFrame, EveryFrameFromTheFirstShowsThePagesDesign) {
  for (bool dark : {false, true}) {
    const char* what = dark ? "dark" : "light";
    const Pictures run = open(dark, true);
    expect_same_design(run, what);
    TearDown();
  }
}

TEST_F(FirstFrame, TheRingStaysStillWhenTheUserPrefersLessMotion) {
  const Pictures still = open(false, false);
  expect_same_design(still, "reduced motion");
  for (const auto* pictures : {&still.shell, &still.page})
    for (std::size_t i = 1; i < pictures->size(); ++i)
      EXPECT_FALSE(ring_moved((*pictures)[i - 1], (*pictures)[i]))
          << (pictures == &still.shell ? "shell " : "page ") << i << " of " << pictures->size()
          << ": " << describe(bands((*pictures)[i - 1])) << " / "
          << describe(bands((*pictures)[i]));
  TearDown();

  // ...and turns otherwise, in the shell's drawing as in the page: the check above can see it.
  const Pictures turning = open(false, true);
  ASSERT_GE(turning.shell.size(), 2u);
  bool moved = false;
  for (std::size_t i = 1; i < turning.shell.size(); ++i)
    moved = moved || ring_moved(turning.shell[i - 1], turning.shell[i]);
  EXPECT_TRUE(moved);
}

TEST_F(FirstFrame, ANoticeBeforeThePageHasPaintedShowsAtOnce) {
  WindowSettings settings{.label = "ff",
                          .url = "loomery://localhost/index.html",
                          .title = "ff",
                          .inner_size = {520, 420},
                          .native_first_frame = true};
  ASSERT_TRUE(app_->create_window(settings).ok());
  GtkWidget* window = toplevel("ff");
  ASSERT_TRUE(window);
  EXPECT_TRUE(drawing_shown(window));
  ASSERT_TRUE(
      app_->navigate("ff", *url::Url::parse("loomery://localhost/index.html#error=%7B%22title%22%3A"
                                            "%22T%22%7D"))
          .ok());
  EXPECT_FALSE(drawing_shown(window));
  testing::json r = testing::next_report();
  while (!r.empty() && !r["failed"].get<bool>()) r = testing::next_report();
  EXPECT_EQ(r["title"], "T");
}

// A view made ahead for the next window starts its web process, which holds the event loop
// for a while: made when the page has loaded, it would hold up the page's painted request or
// the first frame that shows the page. It is made once that frame has been drawn.
TEST_F(FirstFrame, TheViewForTheNextWindowIsMadeOnceThePageHasTakenOver) {
  // A view an earlier test left prepared goes to a window of its own first, so that the
  // window below prepares one.
  ASSERT_TRUE(app_->create_window({.label = "taker",
                                   .url = "loomery://localhost/index.html",
                                   .title = "taker",
                                   .inner_size = {200, 200}})
                  .ok());
  ASSERT_TRUE(app_->destroy("taker").ok());
  WindowSettings settings{.label = "ff",
                          .url = "loomery://localhost/index.html",
                          .title = "ff",
                          .inner_size = {520, 420},
                          .native_first_frame = true,
                          .prepare_next_view = true};
  ASSERT_TRUE(app_->create_window(settings).ok());
  GtkWidget* window = toplevel("ff");
  ASSERT_TRUE(window);
  // The children there are when the window draws itself without the drawing for the first
  // time: the page's own web process, not yet the next window's.
  std::optional<std::set<pid_t>> at_page_shown;
  const gulong id = g_signal_connect_after(
      window, "draw", G_CALLBACK(+[](GtkWidget* drawn, cairo_t*, gpointer seen) -> gboolean {
        auto& children = *static_cast<std::optional<std::set<pid_t>>*>(seen);
        if (!children && !drawing_shown(drawn)) children = testing::child_processes();
        return FALSE;
      }),
      &at_page_shown);
  ASSERT_TRUE(testing::iterate_until([&] { return at_page_shown.has_value(); }));
  g_signal_handler_disconnect(window, id);
  EXPECT_TRUE(testing::iterate_until([&] {
    for (pid_t p : testing::child_processes())
      if (!at_page_shown->count(p)) return true;
    return false;
  })) << "no view was made for the next window after the page took over";
}

TEST_F(FirstFrame, AWindowClosedBeforeItsPageHasPaintedGoesCleanly) {
  WindowSettings settings{.label = "ff",
                          .url = "loomery://localhost/index.html",
                          .title = "ff",
                          .inner_size = {520, 420},
                          .native_first_frame = true};
  ASSERT_TRUE(app_->create_window(settings).ok());
  GtkWidget* window = toplevel("ff");
  ASSERT_TRUE(window);
  gpointer watched = window;
  g_object_add_weak_pointer(G_OBJECT(window), &watched);
  EXPECT_TRUE(drawing_shown(window));
  ASSERT_TRUE(app_->destroy("ff").ok());
  EXPECT_TRUE(testing::iterate_until([&] { return watched == nullptr; }));
  if (watched) g_object_remove_weak_pointer(G_OBJECT(watched), &watched);
}

}  // namespace
}  // namespace qv::toolkit

// A window's first frame drawn by the shell: the page's design (FirstFrameDesign) painted with
// cairo and Pango in a drawing area that lies over the webview (a GtkOverlay) until the page
// has painted. The webview stays mapped and drawing underneath the whole time, so taking the
// drawing away shows the page's own pixels in the same frame, never an empty one.
//
// "Painted" is told by a script in a script world of its own, which the page's scripts cannot
// reach: at the page's load event (its images are in, its style sheet applied) it waits for two
// animation frames and then posts to a message handler only that world has. Why that means the
// page's pixels are in the window's hands: see loading_frame.cpp.
// Event-loop thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "toolkit/app_config.h"
#include "toolkit/first_frame.h"
#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {

class LoadingFrame {
 public:
  /// The script message handler that tells a page has painted.
  static constexpr char kPaintedMessage[] = "qvPainted";

  /// The drawing of `design` in its dark or light colours, for `view`'s pages; null when its
  /// mark is not among `assets` or cannot be read (the window then shows its background).
  /// Adds the painted script and its handler to the view's content manager.
  static std::unique_ptr<LoadingFrame> make(const FirstFrameDesign& design, bool dark,
                                            const AssetTable& assets, WebKitWebView* view);
  /// Takes the drawing and the painted script away.
  ~LoadingFrame();
  LoadingFrame(const LoadingFrame&) = delete;
  LoadingFrame& operator=(const LoadingFrame&) = delete;

  /// The drawing area, to be put over the webview.
  GtkWidget* widget() const { return area_.get(); }
  /// Runs `then` once the drawing has been drawn for the first time and handed to the display
  /// (at once if it has been), or after kLongestWait without one; never once the drawing has
  /// gone. One at a time: a later call (null: none) replaces an earlier one.
  void after_first_draw(std::function<void()> then);

 private:
  LoadingFrame(const FirstFrameDesign& design, bool dark, GBytesPtr mark, WebKitWebView* view);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  /// Draws the design onto `cr`, `width` × `height` CSS px at `scale` device px each.
  void paint(GtkWidget* widget, cairo_t* cr, double width, double height, int scale);
  static gboolean run_after_first_draw(gpointer self);
  /// How long after_first_draw waits at most for a first draw, in ms.
  static constexpr guint kLongestWait = 200;
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  /// The mark at `scale` device pixels per CSS pixel, made once per scale.
  cairo_surface_t* mark_surface(int scale);

  const FirstFrameDesign& design_;
  const bool dark_;
  GBytesPtr mark_svg_;
  GRef<GtkWidget> area_;
  GRef<WebKitUserContentManager> manager_;
  std::unique_ptr<WebKitUserScript, GReleaser<WebKitUserScript, webkit_user_script_unref>>
      script_;
  std::unique_ptr<cairo_surface_t, GReleaser<cairo_surface_t, cairo_surface_destroy>> mark_;
  int mark_scale_ = 0;
  /// The last drawing, and what it was drawn for.
  struct Picture {
    int width, height, scale;
    double turn;
    bool operator==(const Picture&) const = default;
  };
  std::unique_ptr<cairo_surface_t, GReleaser<cairo_surface_t, cairo_surface_destroy>> picture_;
  Picture picture_key_{};
  guint tick_ = 0;
  bool drawn_ = false;
  std::function<void()> after_first_draw_;
  guint after_first_draw_source_ = 0;
  gint64 start_us_ = -1;
  /// The ring's turn now, 0..1.
  double turn_ = 0;
};

}  // namespace qv::toolkit::gtk

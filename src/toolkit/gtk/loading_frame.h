// A window's first frame drawn by the shell: the page's design (FirstFrameDesign) painted with
// cairo and Pango in a drawing area that lies over the webview (a GtkOverlay) until the page
// has painted. The webview stays mapped underneath the whole time (GTK only skips drawing it),
// its page rendering and its pixels arriving, so taking the drawing away shows the page's own
// pixels in the same frame, never an empty one.
//
// "Painted" is told by a script in a script world of its own, which the page's scripts cannot
// reach: at the page's load event (its images are in, its style sheet applied) it waits for the
// next animation frame to be painted and then asks the asset origin for kPaintedPath, which the
// origin's handler hands to painted(). Why that means the page's pixels are in the window's hands:
// see loading_frame.cpp. (A request, not a script message: a message's value is made a JavaScript
// value in this process, and the engine started here for it costs megabytes for good.)
// Event-loop thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "toolkit/first_frame.h"
#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {

class LoadingFrame {
 public:
  /// The path of the asset origin that the painted script asks for.
  static constexpr char kPaintedPath[] = "/.first-frame-painted";

  /// The drawing of `design` in its dark or light colours, for `view`'s pages of
  /// `asset_origin` ("scheme://host"). Adds the painted script to the view's content manager.
  LoadingFrame(const FirstFrameDesign& design, bool dark, const std::string& asset_origin,
               WebKitWebView* view);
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

  /// Runs `then` each time one of the view's pages has painted, on the event loop, while the
  /// drawing lasts; it may end the drawing.
  void when_painted(std::function<void()> then) { on_painted_ = std::move(then); }

  /// For the asset origin's handler: a page of `view` asked for kPaintedPath. Tells that view's
  /// drawing, if it has one.
  static void painted(WebKitWebView* view);

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  /// Draws the design onto `cr`, `width` × `height` CSS px at `scale` device px each.
  void paint(GtkWidget* widget, cairo_t* cr, double width, double height, int scale);
  static gboolean run_after_first_draw(gpointer self);
  /// How long after_first_draw waits at most for a first draw, in ms.
  static constexpr guint kLongestWait = 200;
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  /// Fills the mark's shapes into the square of `size` CSS px at the user-space origin.
  void paint_mark(cairo_t* cr, double size) const;

  const FirstFrameDesign& design_;
  const bool dark_;
  WebKitWebView* view_;  // the window's; null once the view has gone
  std::function<void()> on_painted_;
  GRef<GtkWidget> area_;
  GRef<WebKitUserContentManager> manager_;
  std::unique_ptr<WebKitUserScript, GReleaser<WebKitUserScript, webkit_user_script_unref>> script_;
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

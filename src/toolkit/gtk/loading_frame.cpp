// Why the painted request means the page's pixels are in the window's hands (WebKitGTK with
// hardware acceleration off, as web_context.cpp sets it): the web process renders in one task
// (its drawing area's display): it runs the page's animation-frame callbacks, lays out, paints
// what has changed and sends the painted pixels to this process, all before any other task of
// the page runs. The load event comes once the page's images are in and its style sheet
// applies; the first animation frame after it comes in a rendering task that paints all of
// that, and a timer set in its callback runs only after that task has sent the pixels. The
// request asked for then is a load of a scheme this process serves, which the web process hands
// to this process itself, on the same connection as the pixels and after them; this process
// takes the pixels into the view's backing store as they arrive, before it reads the request.
// So when the request is handled, drawing the view draws the page; and taking the drawing area
// away makes GTK redraw the window in one frame, view included. The screenshot tests check it
// frame by frame under Xvfb without a GPU.
#include "toolkit/gtk/loading_frame.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <cstdio>
#include <utility>

namespace qv::toolkit::gtk {
namespace {

/// The script world of the painted script: its own, out of the page's reach.
constexpr char kScriptWorld[] = "qv-first-frame";

/// The view's drawing, for the asset origin's handler.
constexpr char kFrameKey[] = "qv-loading-frame";

/// Asks for the painted path (its address, a string, follows) in the first task after the
/// first animation frame after the load event. Only pages of the asset origin ask: another page's
/// request would go to its own server.
constexpr char kPaintedScriptStart[] = R"js((() => {
  const painted = )js";
constexpr char kPaintedScriptEnd[] = R"js(;
  if (!painted.startsWith(location.origin + "/")) return;
  const ask = () => requestAnimationFrame(() => setTimeout(() => {
    fetch(painted, { cache: "no-store" }).catch(() => {});
  }, 0));
  if (document.readyState === "complete") ask();
  else window.addEventListener("load", ask, { once: true });
})();)js";

/// A JavaScript string literal of `text`: letters and digits as they are, all else escaped.
std::string script_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (g_ascii_isalnum(c)) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

void set_colour(cairo_t* cr, const SchemeColour& colour, bool dark) {
  const std::uint32_t v = (dark ? colour.dark : colour.light).value;
  cairo_set_source_rgb(cr, ((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0,
                       (v & 0xff) / 255.0);
}

/// Snaps a length in CSS px to the device pixel grid, as the engine places boxes and baselines.
double snap(double css_px, int scale) { return std::round(css_px * scale) / scale; }

GRef<PangoLayout> text_layout(GtkWidget* widget, const std::string& family, double size, int weight,
                              const std::string& text) {
  GRef<PangoLayout> layout(gtk_widget_create_pango_layout(widget, text.c_str()));
  PangoFontDescription* font = pango_font_description_from_string(family.c_str());
  // The families as given, whole: from_string would read a trailing word as a style.
  pango_font_description_set_family(font, family.c_str());
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  return layout;
}

/// The font's ascent and descent (whole pixels, as the engine rounds them) of `layout`'s line.
std::pair<double, double> ascent_descent(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double ascent = std::round(pango_layout_get_baseline(layout) / double(PANGO_SCALE));
  const double descent = std::round(logical.height / double(PANGO_SCALE)) - ascent;
  return {ascent, descent};
}

}  // namespace

LoadingFrame::LoadingFrame(const FirstFrameDesign& design, bool dark,
                           const std::string& asset_origin, WebKitWebView* view)
    : design_(design),
      dark_(dark),
      view_(view),
      area_(GRef<GtkWidget>::retain(gtk_drawing_area_new())),
      manager_(
          GRef<WebKitUserContentManager>::retain(webkit_web_view_get_user_content_manager(view))) {
  g_signal_connect(area_.get(), "draw", G_CALLBACK(&on_draw), this);
  tick_ = gtk_widget_add_tick_callback(area_.get(), &on_tick, this, nullptr);
  const std::string script =
      kPaintedScriptStart + script_string(asset_origin + kPaintedPath) + kPaintedScriptEnd;
  script_.reset(webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager_.get(), script_.get());
  g_object_set_data(G_OBJECT(view_), kFrameKey, this);
  // The window may destroy the view before the drawing goes.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void LoadingFrame::painted(WebKitWebView* view) {
  auto* frame = static_cast<LoadingFrame*>(g_object_get_data(G_OBJECT(view), kFrameKey));
  if (frame && frame->on_painted_) frame->on_painted_();
}

gboolean LoadingFrame::run_after_first_draw(gpointer self) {
  auto* frame = static_cast<LoadingFrame*>(self);
  frame->after_first_draw_source_ = 0;
  auto run = std::exchange(frame->after_first_draw_, nullptr);
  if (run) run();
  return G_SOURCE_REMOVE;
}

void LoadingFrame::after_first_draw(std::function<void()> then) {
  if (after_first_draw_source_ != 0) g_source_remove(std::exchange(after_first_draw_source_, 0));
  after_first_draw_ = std::move(then);
  if (!after_first_draw_) return;
  if (drawn_) {
    run_after_first_draw(this);
    return;
  }
  // A window that is not shown soon draws nothing: its page is not held back for long.
  after_first_draw_source_ = g_timeout_add(kLongestWait, &run_after_first_draw, this);
}

LoadingFrame::~LoadingFrame() {
  if (after_first_draw_source_ != 0) g_source_remove(after_first_draw_source_);
  if (view_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    if (g_object_get_data(G_OBJECT(view_), kFrameKey) == this)
      g_object_set_data(G_OBJECT(view_), kFrameKey, nullptr);
  }
  webkit_user_content_manager_remove_script(manager_.get(), script_.get());
  GtkWidget* area = area_.get();
  gtk_widget_remove_tick_callback(area, tick_);
  g_signal_handlers_disconnect_by_data(area, this);
  // Still in the window: take it out (the window redraws with the view). A window destroyed
  // first has destroyed it already.
  if (gtk_widget_get_parent(area) != nullptr) gtk_widget_destroy(area);
}

void LoadingFrame::paint_mark(cairo_t* cr, double size) const {
  const FirstFrameMark& mark = design_.mark;
  const auto [box_x, box_y, box_width, box_height] = mark.view_box;
  if (box_width <= 0 || box_height <= 0) return;
  cairo_save(cr);
  // An image shows only its own box.
  cairo_rectangle(cr, 0, 0, size, size);
  cairo_clip(cr);
  // The view box fitted whole into the square and centred in it.
  const double fit = std::min(size / box_width, size / box_height);
  cairo_translate(cr, (size - box_width * fit) / 2, (size - box_height * fit) / 2);
  cairo_scale(cr, fit, fit);
  cairo_translate(cr, -box_x, -box_y);
  auto outline = [cr](const std::vector<MarkStep>& steps) {
    cairo_new_path(cr);
    for (const MarkStep& step : steps) {
      const auto& v = step.v;
      switch (step.kind) {
        case MarkStep::Kind::Move:
          cairo_move_to(cr, v[0], v[1]);
          break;
        case MarkStep::Kind::Line:
          cairo_line_to(cr, v[0], v[1]);
          break;
        case MarkStep::Kind::Curve:
          cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
          break;
        case MarkStep::Kind::Arc:
        case MarkStep::Kind::ArcNegative: {
          if (v[2] <= 0 || v[3] <= 0) break;
          // A unit circle's arc in a frame at the centre, turned and stretched by the radii;
          // the path keeps the device coordinates it was given.
          cairo_matrix_t before;
          cairo_get_matrix(cr, &before);
          cairo_translate(cr, v[0], v[1]);
          cairo_rotate(cr, v[4]);
          cairo_scale(cr, v[2], v[3]);
          if (step.kind == MarkStep::Kind::Arc)
            cairo_arc(cr, 0, 0, 1, v[5], v[6]);
          else
            cairo_arc_negative(cr, 0, 0, 1, v[5], v[6]);
          cairo_set_matrix(cr, &before);
          break;
        }
        case MarkStep::Kind::Close:
          cairo_close_path(cr);
          break;
      }
    }
  };
  for (const MarkShape& shape : mark.shapes) {
    cairo_save(cr);
    if (!shape.clip.empty()) {
      outline(shape.clip);
      cairo_clip(cr);
    }
    outline(shape.path);
    const std::uint32_t c = shape.fill.value;
    cairo_set_source_rgba(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                          (c & 0xff) / 255.0, shape.opacity);
    cairo_set_fill_rule(cr, shape.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

gboolean LoadingFrame::on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self) {
  auto* f = static_cast<LoadingFrame*>(self);
  // The same setting WebKitGTK reads for prefers-reduced-motion: then the ring stays still,
  // as the page's does.
  gboolean animate = TRUE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-enable-animations", &animate, nullptr);
  if (!animate || f->design_.ring.period <= 0) {
    f->turn_ = 0;
    return G_SOURCE_CONTINUE;
  }
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (f->start_us_ < 0) f->start_us_ = now;
  const double seconds = (now - f->start_us_) / 1e6;
  f->turn_ = std::fmod(seconds / f->design_.ring.period, 1.0);
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

gboolean LoadingFrame::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* f = static_cast<LoadingFrame*>(self);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // Drawn whole into a picture of its own, then copied: cairo rasterises a shape clipped to a
  // region (a redraw of the part the view below has changed) with slightly other edges than
  // the whole shape, and the window would flicker at those edges.
  const Picture key{width, height, scale, f->turn_};
  if (!f->picture_ || !(f->picture_key_ == key)) {
    f->picture_.reset(cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24,
                                                         width * scale, height * scale));
    cairo_surface_set_device_scale(f->picture_.get(), scale, scale);
    cairo_t* picture = cairo_create(f->picture_.get());
    f->paint(widget, picture, width, height, scale);
    cairo_destroy(picture);
    f->picture_key_ = key;
  }
  cairo_set_source_surface(cr, f->picture_.get(), 0, 0);
  cairo_paint(cr);
  if (!std::exchange(f->drawn_, true) && f->after_first_draw_) {
    // An idle callback runs once this frame's paint has ended and gone to the display.
    if (f->after_first_draw_source_ != 0) g_source_remove(f->after_first_draw_source_);
    f->after_first_draw_source_ = g_idle_add(&run_after_first_draw, f);
  }
  return TRUE;
}

void LoadingFrame::paint(GtkWidget* widget, cairo_t* cr, double width, double height, int scale) {
  LoadingFrame* f = this;
  const FirstFrameDesign& d = f->design_;
  const bool dark = f->dark_;

  set_colour(cr, d.background, dark);
  cairo_paint(cr);

  // The column's height, as the page's blocks stack: the mark's line box (the mark on the
  // baseline of a line of the body's font, with that line's half-leading below), then each
  // line of text and the ring, the margins between two blocks collapsed into the larger one.
  const auto strut_layout = text_layout(widget, d.font_family, d.font_size, 400, "x");
  const auto [strut_ascent, strut_descent] = ascent_descent(strut_layout.get());
  const double strut_leading = (d.line_height - (strut_ascent + strut_descent)) / 2;
  const double mark_line =
      std::max(d.mark_size, strut_ascent + strut_leading) + strut_descent + strut_leading;
  double column = mark_line;
  double below = 0;
  for (const auto& line : d.lines) {
    column += std::max(below, line.margin_top) + line.line_height;
    below = line.margin_bottom;
  }
  column += std::max(below, d.ring.margin_top) + d.ring.size;

  const double inner = height - d.padding_top - d.padding_bottom;
  double y = d.padding_top + (inner - column) / 2;

  // The mark, centred, at the top of its line box.
  cairo_save(cr);
  cairo_translate(cr, snap((width - d.mark_size) / 2, scale), snap(y, scale));
  f->paint_mark(cr, d.mark_size);
  cairo_restore(cr);
  y += mark_line;

  below = 0;
  for (const auto& line : d.lines) {
    y += std::max(below, line.margin_top);
    const auto layout = text_layout(widget, d.font_family, line.size, line.weight, line.text);
    const auto [ascent, descent] = ascent_descent(layout.get());
    const double leading = (line.line_height - (ascent + descent)) / 2;
    const double baseline = snap(y + leading + ascent, scale);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double text_width = logical.width / double(PANGO_SCALE);
    set_colour(cr, line.colour, dark);
    cairo_move_to(cr, snap((width - text_width) / 2, scale),
                  baseline - pango_layout_get_baseline(layout.get()) / double(PANGO_SCALE));
    pango_cairo_show_layout(cr, layout.get());
    y += line.line_height;
    below = line.margin_bottom;
  }

  // The ring: a circle's border, its top quarter in the head's colour (the border's corners
  // meet on the diagonals), turned as far as the page's animation would have it.
  y += std::max(below, d.ring.margin_top);
  const auto& ring = d.ring;
  const double cx = snap(width / 2, scale);
  const double cy = snap(y, scale) + ring.size / 2;
  const double radius = (ring.size - ring.border) / 2;
  const double turn = f->turn_ * 2 * std::numbers::pi;
  cairo_set_line_width(cr, ring.border);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
  set_colour(cr, ring.track, dark);
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy, radius, turn - 0.75 * std::numbers::pi, turn - 0.25 * std::numbers::pi);
  set_colour(cr, ring.head, dark);
  cairo_stroke(cr);
}

}  // namespace qv::toolkit::gtk

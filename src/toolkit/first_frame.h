// A window's first frame drawn by the shell itself, before its page has painted: a column of a
// mark, lines of text and a turning ring, centred in the window, described in CSS pixels and
// colours as the page's style sheet gives them. The product generates its description from its
// page at build time, so that the two cannot drift apart unseen.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "toolkit/window_settings.h"

namespace qv::toolkit {

/// A colour for each scheme the page follows (prefers-color-scheme).
struct SchemeColour {
  Rgb light;
  Rgb dark;
};

/// One line of text in its own block, as a block with one line box lays it out.
struct FirstFrameText {
  std::string text;
  double size = 15;           ///< CSS px
  double line_height = 22.5;  ///< CSS px
  int weight = 400;           ///< CSS font-weight
  SchemeColour colour;
  double margin_top = 0;
  double margin_bottom = 0;
};

/// One step of an outline, in the mark's own units (its SVG view box), as cairo draws it.
struct MarkStep {
  enum class Kind {
    Move,         ///< x y
    Line,         ///< x y
    Curve,        ///< x1 y1 x2 y2 x y: a cubic Bézier curve
    Arc,          ///< cx cy rx ry rotation from to: an ellipse's arc, angles growing
    ArcNegative,  ///< the same, angles falling
    Close,
  };
  Kind kind = Kind::Close;
  std::array<double, 7> v{};
};

/// One shape of the mark: an outline filled with one colour at an opacity, perhaps clipped to
/// another outline.
struct MarkShape {
  std::vector<MarkStep> path;
  Rgb fill;
  double opacity = 1;
  bool even_odd = false;       ///< the fill rule; nonzero otherwise
  std::vector<MarkStep> clip;  ///< none: not clipped
};

/// The mark as the page's SVG image draws it: its view box (x, y, width, height), fitted into
/// the mark's square centred (as an image's default aspect ratio does) and clipped to it, and
/// its shapes in order.
struct FirstFrameMark {
  std::array<double, 4> view_box{0, 0, 1, 1};
  std::vector<MarkShape> shapes;
};

struct FirstFrameDesign {
  SchemeColour background;
  /// The font stack as fontconfig reads it (comma-separated family names, generic last).
  std::string font_family;
  /// The body's font size and line height: the line box the mark sits in, on its baseline.
  double font_size = 15;
  double line_height = 22.5;
  /// The column is centred vertically between these paddings.
  double padding_top = 0;
  double padding_bottom = 0;
  /// The mark, and its size in CSS px.
  FirstFrameMark mark;
  double mark_size = 64;
  /// The lines under the mark, in order.
  std::vector<FirstFrameText> lines;
  /// The ring under the lines: a circle of `size` with a border of `border`, its top quarter
  /// in `head`, the rest in `track`, one turn each `period` seconds (none when the user
  /// prefers reduced motion).
  struct Ring {
    double size = 26;
    double border = 3;
    double margin_top = 0;
    SchemeColour track;
    SchemeColour head;
    double period = 0.9;
  } ring;
};

}  // namespace qv::toolkit

// What the window-state store remembers of one window, and the text of the state file.
//
// Pure functions: thread-safe, no I/O, never throw (other than std::bad_alloc).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::window_state {

/// One window's saved state, in physical pixels. The member order is the order of the file.
struct WindowRecord {
  std::uint32_t width = 0;   ///< inner (client-area) width
  std::uint32_t height = 0;  ///< inner height
  std::int32_t x = 0;        ///< outer (frame) left edge, screen coordinates
  std::int32_t y = 0;        ///< outer top edge
  std::int32_t prev_x = 0;   ///< `x` before the latest move: where a maximised window was
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  /// The page zoom, 1.0 for 100 %. Written to the file only when it is not 1.0, so a file of
  /// a window never zoomed has exactly the members above.
  double zoom = 1.0;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

/// Records by window label.
using StateMap = std::map<std::string, WindowRecord, std::less<>>;

/// The state file's text: one object of labels, each record's members in record order, one
/// member per line, two blanks of indentation per level, ": " after each name, no final line
/// feed; `zoom` follows `fullscreen` when it is not 1.0. Labels that are not valid UTF-8 are
/// written with U+FFFD in place of each fault.
std::string format_state(const StateMap& records);

/// How deep arrays and objects may nest in a state file: a written one nests 2 deep; unknown
/// members may add a little.
inline constexpr int kMaxStateNesting = 32;

/// The records of a state file's text; nullopt when it is not JSON or not of the form above
/// (a member of the wrong type or out of its range; for `zoom`, toolkit/zoom.h's range), or
/// when it nests deeper than kMaxStateNesting, which is judged before it is parsed.
/// Members a record lacks take their default (files written before `zoom` read as before);
/// members it does not know are ignored.
std::optional<StateMap> parse_state(std::string_view text);

}  // namespace qv::window_state

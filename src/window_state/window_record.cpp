/*
 * Turns the window records into JSON text and back. Reading is all or nothing: the text passes a
 * nesting check, then a parse that does not throw, then a type and range check of each known
 * member, and one unfit value discards the records of every window. Members that are absent or
 * unknown are tolerated.
 */
#include "window_state/window_record.h"

#include <limits>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "text/utf8.h"
#include "toolkit/zoom.h"

namespace qv::window_state {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// Reads member `name` of `object` into `out` when present; false when present but unfit.
template <typename T>
bool read_member(const json& object, const char* name, T& out) {
  // An absent member leaves `out` untouched, so the field keeps the value WindowRecord starts
  // with.
  auto it = object.find(name);
  if (it == object.end()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    // Whole numbers pass too: 1 is as good as 1.0 here.
    if (!it->is_number() || !toolkit::zoom_in_range(it->get<double>())) return false;
    out = it->get<double>();
    return true;
  } else {
    // Integers only: 1.5 or 1e3 are not a pixel count.
    if (!it->is_number_integer()) return false;
    // Large values must be compared as unsigned: 18446744073709551615 read as int64_t would turn
    // into -1 and could pass the signed check below.
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(value);
      return true;
    }
    // Numbers written with a minus sign end up here; for a 32-bit unsigned field, -1 is below the
    // minimum of 0 and is refused.
    const auto value = it->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return false;
    out = static_cast<T>(value);
    return true;
  }
}

/// Whether arrays and objects in `text` nest no deeper than `limit`, counted outside strings.
/// The JSON parser takes memory for each level it enters, and a file of nothing but "[" would
/// have it hold hundreds of megabytes for the rest of the run.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash covers just one character, so an escaped quote does not end the string, while
      // a quote after two backslashes does.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With a limit of 2, "[[" passes and a third "[" fails.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Stray closers stop at zero; otherwise "]]]" would let three more levels through later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string format_state(const StateMap& records) {
  // ordered_json keeps members in the order they are added here, where plain json would sort them
  // by name.
  ordered_json root = ordered_json::object();
  for (const auto& [label, r] : records) {
    ordered_json record = ordered_json::object();
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    // A zoom of 1.0 is left out, so WindowRecord must start with 1.0 for a record to read back
    // unchanged.
    if (r.zoom != 1.0) record["zoom"] = r.zoom;
    root[text::to_utf8_lossy(label)] = std::move(record);
  }
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<StateMap> parse_state(std::string_view text) {
  if (!nesting_within(text, kMaxStateNesting)) return std::nullopt;
  // A syntax error gives a discarded value, which the object check below turns into nullopt.
  const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  StateMap records;
  for (const auto& [label, value] : root.items()) {
    if (!value.is_object()) return std::nullopt;
    WindowRecord r;
    const bool fits =
        read_member(value, "width", r.width) && read_member(value, "height", r.height) &&
        read_member(value, "x", r.x) && read_member(value, "y", r.y) &&
        read_member(value, "prev_x", r.prev_x) && read_member(value, "prev_y", r.prev_y) &&
        read_member(value, "maximized", r.maximized) && read_member(value, "visible", r.visible) &&
        read_member(value, "decorated", r.decorated) &&
        read_member(value, "fullscreen", r.fullscreen) && read_member(value, "zoom", r.zoom);
    if (!fits) return std::nullopt;
    records.emplace(label, r);
  }
  // "{}" gives an empty map, not nullopt.
  return records;
}

}  // namespace qv::window_state

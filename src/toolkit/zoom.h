// Page zoom levels: the steps that the zoom keys walk, and the range a window accepts.
//
// Pure functions: no state, any thread.
#pragma once

namespace qv::toolkit {

/// 1.0 is 100 %.
inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kMinZoom = 0.3;
inline constexpr double kMaxZoom = 3.0;

/// Whether a window takes `zoom` (finite, within kMinZoom..kMaxZoom).
bool zoom_in_range(double zoom);

/// The next step above `current` (for one that lies between steps, the nearest above it);
/// kMaxZoom stays kMaxZoom.
double zoom_in(double current);
/// The next step below `current`; kMinZoom stays kMinZoom.
double zoom_out(double current);

}  // namespace qv::toolkit

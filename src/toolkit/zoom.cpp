#include "toolkit/zoom.h"

#include <cmath>
#include <iterator>

namespace qv::toolkit {
namespace {

// The steps browsers take, so that the keys feel the same here.
constexpr double kSteps[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels read back from the engine or a file are not exactly a step.
constexpr double kSlack = 0.001;

}  // namespace

bool zoom_in_range(double zoom) {
  return std::isfinite(zoom) && zoom >= kMinZoom - kSlack && zoom <= kMaxZoom + kSlack;
}

double zoom_in(double current) {
  for (double step : kSteps)
    if (step > current + kSlack) return step;
  return kMaxZoom;
}

double zoom_out(double current) {
  for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it)
    if (*it < current - kSlack) return *it;
  return kMinZoom;
}

}  // namespace qv::toolkit

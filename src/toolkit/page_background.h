// The colour a window's webview shows before its page paints.
#pragma once

#include <optional>

#include "toolkit/window_settings.h"

namespace qv::toolkit {

/// The dark colour on a desktop that prefers dark colours, when the window names one; the
/// light one otherwise; none (the engine's white) when the window names neither.
std::optional<Rgb> page_background(const WindowSettings& settings, bool prefers_dark);

}  // namespace qv::toolkit

// When a view is made ahead of time for the next window (WindowSettings::prepare_next_view):
// once the asking window's first page has loaded, so that its web process starts while the
// user looks at that window, and only when none is waiting already.
#pragma once

#include <utility>

namespace qv::toolkit {

class NextView {
 public:
  explicit NextView(bool asked) : pending_(asked) {}

  /// The window's page finished loading; `one_waits`: a prepared view waits already. True when
  /// a view should be prepared now; at most once per window.
  bool page_loaded(bool one_waits) { return std::exchange(pending_, false) && !one_waits; }

 private:
  bool pending_;
};

}  // namespace qv::toolkit

#include "window_state/window_state_store.h"

#include <cstdint>
#include <vector>

#include "window_state/state_file.h"

namespace qv::window_state {
namespace {

using toolkit::Application;
using toolkit::PhysicalRect;

/// Where the restore puts the window: a maximised one where it was before maximising, so
/// that it comes back there when it is made normal again.
toolkit::PhysicalPosition position_to_apply(const WindowRecord& r) {
  return r.maximized ? toolkit::PhysicalPosition{r.prev_x, r.prev_y}
                     : toolkit::PhysicalPosition{r.x, r.y};
}

/// Whether any corner of the saved size placed at `at` lies on `monitor` (left and top edges
/// inside, right and bottom outside). 64-bit sums: a damaged file may hold the extremes of the
/// range.
bool any_corner_on(toolkit::PhysicalPosition at, const WindowRecord& r,
                   const PhysicalRect& monitor) {
  const std::int64_t left = monitor.x, top = monitor.y;
  const std::int64_t right = left + monitor.width, bottom = top + monitor.height;
  const std::int64_t xs[] = {at.x, std::int64_t{at.x} + r.width};
  const std::int64_t ys[] = {at.y, std::int64_t{at.y} + r.height};
  for (std::int64_t x : xs)
    for (std::int64_t y : ys)
      if (x >= left && x < right && y >= top && y < bottom) return true;
  return false;
}

}  // namespace

WindowStateStore::WindowStateStore(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), file_given_(file_.has_value()) {}

os::Status WindowStateStore::init(toolkit::ServiceContext& context) {
  if (!file_given_) file_ = state_file_path(context.config().identifier);
  StateMap loaded = file_ ? read_state_file(*file_) : StateMap{};
  {
    std::lock_guard<std::mutex> lock(records_lock_);
    records_ = std::move(loaded);
  }
  // The toolkit keeps services alive for the whole run, so `this` outlives every event.
  context.add_window_listener(
      [this](const toolkit::AppHandle& app, const toolkit::WindowEvent& event) {
        on_window_event(app, event);
      });
  return os::ok_status();
}

void WindowStateStore::on_window_event(const toolkit::AppHandle& app,
                                       const toolkit::WindowEvent& event) {
  if (!app) return;
  switch (event.kind) {
    case toolkit::WindowEventKind::Ready:
      restore(*app, event.label);
      break;
    case toolkit::WindowEventKind::Resized:
      track_resize(*app, event.label, event.size);
      break;
    case toolkit::WindowEventKind::Moved:
      track_move(*app, event.label, event.position);
      break;
    case toolkit::WindowEventKind::CloseRequested: {
      std::unique_lock<std::mutex> restoring(restoring_lock_, std::try_to_lock);
      if (restoring) refresh(*app, event.label);
      break;
    }
    case toolkit::WindowEventKind::ZoomChanged:
      track_zoom(event.label, event.zoom);
      break;
    case toolkit::WindowEventKind::StateChanged:
    case toolkit::WindowEventKind::Destroyed:
      break;
  }
}

void WindowStateStore::restore(Application& app, std::string_view label) {
  std::unique_lock<std::mutex> restoring(restoring_lock_, std::try_to_lock);
  // Only a restore that somehow re-entered itself would find the lock taken; the outer one
  // is applying a state already.
  if (!restoring) return;

  std::optional<WindowRecord> saved;
  {
    std::lock_guard<std::mutex> lock(records_lock_);
    auto it = records_.find(label);
    if (it != records_.end() && it->second != WindowRecord{}) saved = it->second;
  }

  if (!saved) {
    // Nothing to give back: remember the window as it was made, then show it. It is made
    // hidden and shown here, so a window this restore shows is remembered as visible: the
    // next run shows it again.
    auto size = app.inner_size(label);
    if (!size) return;
    auto position = app.outer_position(label);
    if (!position) return;
    auto maximized = app.is_maximized(label);
    if (!maximized) return;
    auto visible = app.is_visible(label);
    if (!visible) return;
    auto decorated = app.is_decorated(label);
    if (!decorated) return;
    auto fullscreen = app.is_fullscreen(label);
    if (!fullscreen) return;
    const bool shown = app.show(label).ok();
    {
      std::lock_guard<std::mutex> lock(records_lock_);
      records_.insert_or_assign(std::string(label), WindowRecord{.width = size->width,
                                                                 .height = size->height,
                                                                 .x = position->x,
                                                                 .y = position->y,
                                                                 .maximized = *maximized,
                                                                 .visible = *visible || shown,
                                                                 .decorated = *decorated,
                                                                 .fullscreen = *fullscreen});
    }
    if (shown) (void)app.focus(label);
    return;
  }

  const WindowRecord& r = *saved;
  if (!app.set_decorated(label, r.decorated)) return;
  // Where the windowing system places windows itself (Wayland) the position step is skipped;
  // size and states still come back.
  // The position tested is the one applied: a place on no monitor is not applied.
  if (app.can_position_windows()) {
    const toolkit::PhysicalPosition to = position_to_apply(r);
    bool on_screen = false;
    for (const PhysicalRect& monitor : app.monitors()) on_screen |= any_corner_on(to, r, monitor);
    if (on_screen && !app.set_outer_position(label, to)) return;
  }
  if (!app.set_inner_size(label, {r.width, r.height})) return;
  if (r.maximized && !app.set_maximized(label, true)) return;
  if (!app.set_fullscreen(label, r.fullscreen)) return;
  if (r.zoom != 1.0 && !app.set_zoom(label, r.zoom)) return;
  if (r.visible) {
    if (!app.show(label)) return;
    (void)app.focus(label);
  }
}

void WindowStateStore::track_resize(Application& app, std::string_view label,
                                    toolkit::PhysicalSize size) {
  std::unique_lock<std::mutex> restoring(restoring_lock_, std::try_to_lock);
  if (!restoring) return;
  auto minimized = app.is_minimized(label);
  auto maximized = app.is_maximized(label);
  if (!minimized || !maximized || *minimized || *maximized) return;
  std::lock_guard<std::mutex> lock(records_lock_);
  WindowRecord& r = records_[std::string(label)];
  r.width = size.width;
  r.height = size.height;
}

void WindowStateStore::track_move(Application& app, std::string_view label,
                                  toolkit::PhysicalPosition position) {
  std::unique_lock<std::mutex> restoring(restoring_lock_, std::try_to_lock);
  if (!restoring) return;
  // A minimised window's position is the window system's parking place, not the user's.
  auto minimized = app.is_minimized(label);
  if (!minimized || *minimized) return;
  std::lock_guard<std::mutex> lock(records_lock_);
  WindowRecord& r = records_[std::string(label)];
  r.prev_x = r.x;
  r.prev_y = r.y;
  r.x = position.x;
  r.y = position.y;
}

void WindowStateStore::track_zoom(std::string_view label, double zoom) {
  std::unique_lock<std::mutex> restoring(restoring_lock_, std::try_to_lock);
  if (!restoring) return;
  std::lock_guard<std::mutex> lock(records_lock_);
  records_[std::string(label)].zoom = zoom;
}

void WindowStateStore::refresh(Application& app, std::string_view label) {
  auto maximized = app.is_maximized(label);
  auto minimized = app.is_minimized(label);
  auto fullscreen = app.is_fullscreen(label);
  auto decorated = app.is_decorated(label);
  auto visible = app.is_visible(label);
  if (!maximized || !minimized || !fullscreen || !decorated || !visible) return;
  auto size = app.inner_size(label);
  auto position = app.outer_position(label);
  const bool normal = !*maximized && !*minimized;

  std::lock_guard<std::mutex> lock(records_lock_);
  WindowRecord& r = records_[std::string(label)];
  r.maximized = *maximized;
  r.fullscreen = *fullscreen;
  r.decorated = *decorated;
  r.visible = *visible;
  if (normal && size && size->width != 0 && size->height != 0) {
    r.width = size->width;
    r.height = size->height;
  }
  // Where windows cannot be placed the toolkit reports 0, 0, which is no position: keep the
  // one saved where they could.
  if (normal && position && app.can_position_windows()) {
    r.x = position->x;
    r.y = position->y;
  }
}

void WindowStateStore::on_exit(const toolkit::AppHandle& app) {
  // Windows that still exist (an exit by signal) are read now; those already gone keep the
  // record their close request left.
  if (app)
    for (const std::string& label : app->window_labels()) refresh(*app, label);
  if (!file_) return;
  // A failure leaves the previous file; nothing is shown (nobody is left to see it).
  (void)write_file_atomically(*file_, format_state(records()));
}

StateMap WindowStateStore::records() const {
  std::lock_guard<std::mutex> lock(records_lock_);
  return records_;
}

}  // namespace qv::window_state

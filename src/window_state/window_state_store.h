// The window-state store: gives each window, by label, the place, size and states it had in
// the last run, follows its moves and resizes, and writes everything down at exit.
//
// A toolkit service. Every entry point runs on the event-loop thread (init on the main thread
// before the loop); the locks are there so that nothing else ever needs to know that. Every
// failure is silent: a missing or damaged file gives an empty map, a refused window request
// ends that window's restore, a file that cannot be written leaves the old one.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "toolkit/service.h"
#include "window_state/window_record.h"

namespace qv::window_state {

class WindowStateStore final : public toolkit::Service {
 public:
  /// The file is taken from the application's identifier (state_file_path) unless `file` is
  /// given.
  explicit WindowStateStore(std::optional<std::filesystem::path> file = std::nullopt);

  /// Loads the file and starts listening to the windows.
  os::Status init(toolkit::ServiceContext& context) override;
  /// Refreshes the records of the windows that still exist and writes the file.
  void on_exit(const toolkit::AppHandle& app) override;

  /// Hears one window event (what init connects to the toolkit).
  void on_window_event(const toolkit::AppHandle& app, const toolkit::WindowEvent& event);

  /// A copy of the records as they are now.
  StateMap records() const;
  /// Where the store reads and writes; nullopt when no place could be found.
  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  void restore(toolkit::Application& app, std::string_view label);
  void refresh(toolkit::Application& app, std::string_view label);
  void track_resize(toolkit::Application& app, std::string_view label, toolkit::PhysicalSize size);
  void track_zoom(std::string_view label, double zoom);
  void track_move(toolkit::Application& app, std::string_view label,
                  toolkit::PhysicalPosition position);

  std::optional<std::filesystem::path> file_;
  bool file_given_ = false;

  mutable std::mutex records_lock_;  // guards records_
  StateMap records_;
  /// Held while a window's saved state is being applied, so that the moves and resizes the
  /// restore itself causes are not taken for the user's. Event handlers only try it.
  std::mutex restoring_lock_;
};

}  // namespace qv::window_state

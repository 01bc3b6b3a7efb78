// The keyboard layouts of the test's own display, changed for a while.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace qv::toolkit::testing {

/// Puts `layouts` (setxkbmap's names, the first group first) on the display for the object's
/// lifetime, then the layouts that were there before. A process that already reads the
/// keyboard learns of the change through its event queue: wait for it there.
class KeyboardLayouts {
 public:
  explicit KeyboardLayouts(const std::string& layouts) {
    char* query = nullptr;
    int status = -1;
    if (!g_spawn_command_line_sync("setxkbmap -query", &query, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      ADD_FAILURE() << "setxkbmap -query failed";
      g_free(query);
      return;
    }
    const std::string said = query ? query : "";
    g_free(query);
    const auto at = said.find("layout:");
    if (at == std::string::npos) {
      ADD_FAILURE() << "setxkbmap names no layout: " << said;
      return;
    }
    const auto first = said.find_first_not_of(" \t", at + 7);
    const auto end = said.find('\n', at);
    if (first == std::string::npos || first >= end) {
      ADD_FAILURE() << "setxkbmap names no layout: " << said;
      return;
    }
    before_ = said.substr(first, end - first);
    ok_ = set(layouts);
  }
  ~KeyboardLayouts() {
    if (!before_.empty()) set(before_);
  }
  KeyboardLayouts(const KeyboardLayouts&) = delete;
  KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool set(const std::string& layouts) {
    const std::string command = "setxkbmap -layout " + layouts;
    int status = -1;
    const bool done =
        g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) &&
        g_spawn_check_wait_status(status, nullptr);
    if (!done) ADD_FAILURE() << command << " failed";
    return done;
  }

  std::string before_;
  bool ok_ = false;
};

}  // namespace qv::toolkit::testing

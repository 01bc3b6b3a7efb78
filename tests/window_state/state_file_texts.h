// Files read and written whole, and a record to save, for the tests of the state file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "window_state/window_record.h"

namespace qv::window_state {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline const WindowRecord kMain{
    .width = 1280, .height = 860, .x = 100, .y = 80, .prev_x = 100, .prev_y = 80};

}  // namespace qv::window_state

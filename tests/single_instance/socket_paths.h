// The channel's two ends named by the socket file's path, for tests that make a socket of
// their own: its folder opened for the call and its name in it, as the guard reaches the
// socket through its runtime folder.
#pragma once

#include <fcntl.h>

#include <filesystem>

#include "single_instance/channel_posix.h"

namespace qv::single_instance {

inline UniqueFd folder_of(const std::filesystem::path& socket) {
  return UniqueFd(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

inline os::Result<UniqueFd> listen_at(const std::filesystem::path& socket) {
  return listen_at(folder_of(socket), socket.filename().string());
}

inline UniqueFd connect_to(const std::filesystem::path& socket) {
  return connect_to(folder_of(socket), socket.filename().string());
}

}  // namespace qv::single_instance

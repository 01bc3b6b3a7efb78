// The log's file as the OS holds it: opened in a checked folder without following links,
// appended to, and replaced by a new one when it is full. Used by server_log.cpp under its
// lock only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace qv::supervision {

class ServerLogFile {
 public:
  virtual ~ServerLogFile() = default;

  /// The file `kServerLogName` in `folder`, opened for appending; null when the folder or the
  /// file is refused (see ServerLog::open) or cannot be opened.
  static std::unique_ptr<ServerLogFile> open(const std::filesystem::path& folder);

  /// The file's length: what it held when opened and what has been appended since.
  virtual std::uint64_t size() const = 0;
  /// Appends all of `bytes`; false when the system refused some (what it took still counts in
  /// size()).
  virtual bool append(std::string_view bytes) = 0;
  /// Renames the file to `kOlderServerLogName` (replacing the older one) and starts a new,
  /// empty one; false when no new file could be started, after which nothing more is written.
  virtual bool rotate() = 0;
};

}  // namespace qv::supervision

// The agents server's log: both output streams of every attempt, line by line, in
// `agents-server.log`, so that what the server said is still there once its window has closed.
//
// Each line is written as `YYYY-MM-DDTHH:MM:SS.mmmZ stdout|stderr <line>` (the time in UTC),
// the line as the readers give it: valid UTF-8, at most 64 KiB. What the shell itself has
// to say of a start (which Node.js it switched to) is written the same way as `shell`. The file is
// the user's alone (0600, in a folder that passes os::make_private_folder on Linux) and is opened
// without following links. Before a line would take it past 1 MiB it becomes `agents-server.log.1`,
// replacing the older one, and a new file starts: at most 2 MiB are ever kept.
//
// Lines wait in memory until a thread of the log writes them out, at most 100 ms after the first
// of them came, and at every flush(); the readers that give them never write to the file. Under
// a flood, lines that a later rotation would throw away are dropped before they are written,
// so the end is the same two files at the cost of writing only them. A log that cannot be
// opened keeps nothing; a write that fails (a full disk) loses what it held and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::supervision {

inline constexpr std::string_view kServerLogName = "agents-server.log";
inline constexpr std::string_view kOlderServerLogName = "agents-server.log.1";
inline constexpr std::uint64_t kServerLogLimit = 1024 * 1024;

/// Where the log lives: the window state's folder on Linux (`$XDG_STATE_HOME/<identifier>/`,
/// `~/.local/state/<identifier>/` when XDG_STATE_HOME is unset, empty or relative), the
/// user's local, non-roaming application-data folder + `\<identifier>\` on Windows. Nothing
/// when no such folder can be found or the identifier could name another folder (empty, ".",
/// "..", or holding a separator). Any thread.
std::optional<std::filesystem::path> server_log_folder(std::string_view identifier);

/// The log's file, an OS-specific owner (server_log_posix.cpp, server_log_win32.cpp).
class ServerLogFile;

class ServerLog {
 public:
  /// Opens (or makes) the log in `folder`, appending to what an earlier run left. Never null:
  /// when the folder is refused (on Linux: not the user's alone; on Windows: a link or
  /// junction) or the file cannot be opened as a regular file of the user's own with no other
  /// name (a hard link to another file is refused, as a link or a FIFO is), the log
  /// keeps nothing and usable() is false. Any thread.
  static std::shared_ptr<ServerLog> open(const std::filesystem::path& folder);

  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  /// True when a file is being written.
  bool usable() const noexcept { return usable_; }
  /// folder / "agents-server.log", whether usable or not.
  const std::filesystem::path& path() const noexcept { return path_; }

  /// Adds one line of `stream` ("stdout", "stderr", or "shell" for the shell's own), stamped
  /// with the time now. Any thread.
  void write_line(std::string_view stream, std::string_view line);

  /// One reader's lines of one stream, gathered in a buffer of the reader's own, stamped with the
  /// time of the batch's first line, and added to the log in one piece: when commit() is
  /// called (before the reader may wait for more), at 64 KiB, and when the batch goes. A flood
  /// then takes the log's lock once per piece, not once per line, and the piece's storage is
  /// moved into the log, not copied. One thread at a time.
  class Batch {
   public:
    Batch(std::shared_ptr<ServerLog> log, std::string_view stream);
    ~Batch() { commit(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void add(std::string_view line);
    void commit();

   private:
    std::shared_ptr<ServerLog> log_;
    std::string stream_;
    std::string buffer_;
    std::string start_;  // "<stamp> <stream> " of the batch's lines
  };
  /// Writes out what is buffered now: the end of an attempt. Any thread.
  void flush();

 private:
  struct Shared;
  explicit ServerLog(std::filesystem::path path);
  void take(std::string& lines);

  std::filesystem::path path_;
  bool usable_ = false;
  std::shared_ptr<Shared> shared_;  // the buffer and the file; the flusher thread holds it too
};

using SharedServerLog = std::shared_ptr<ServerLog>;

/// `YYYY-MM-DDTHH:MM:SS.mmmZ` for a time in milliseconds since 1970-01-01 UTC; a time before
/// 1970 is written as 1970's first moment, and the year has four digits up to 9999.
std::string log_time_stamp(std::int64_t unix_milliseconds);

}  // namespace qv::supervision

// Reading the agents server's two output streams: the link on standard output, the hand-over
// marker after it, and the last lines of standard error.
//
// Every line is taken as UTF-8 with each invalid sequence replaced by U+FFFD, so a bad byte
// never stops a reader, and at most its first 64 KiB are kept, so a child cannot make the shell
// hold an unbounded line. Readers end only at the end of their stream or on a read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.h"
#include "supervision/server_log.h"
#include "url/url.h"

namespace qv::supervision {

inline constexpr std::size_t kReadBufferBytes = 64 * 1024;
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kTailLines = 40;
inline constexpr std::string_view kLinkPrefix = "http://127.0.0.1:";
inline constexpr std::string_view kHandOverMarker = "now runs in the background";

/// One line as read, valid until the next read from the same reader.
struct LineView {
  /// Valid UTF-8, without the line feed.
  std::string_view text;
  /// False for a last line that the stream ended without one.
  bool had_line_feed = false;
};

/// A buffered reader over one pipe end, reading as much as a pipe holds at once. Move-only; used by
/// one thread at a time (the standard-output reader moves from the supervisor to the drain thread
/// with what it has buffered). Destroying it closes the pipe end.
class LineReader {
 public:
  explicit LineReader(process::ReadEnd end);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  /// The next line, collected across as many refills as it needs; bytes beyond the first
  /// 64 KiB of a line are read and dropped (the cut falls on a character boundary). Nothing
  /// at the end of the stream or after a read error. A line that lies whole in the buffer and
  /// is valid UTF-8 is not copied.
  std::optional<LineView> read_line();

  /// True when the next read_line can start without reading from the pipe.
  bool has_buffered_bytes() const noexcept { return begin_ < end_of_data_; }

 private:
  bool refill();
  LineView finish(std::string_view raw, bool had_line_feed, bool cut);

  process::ReadEnd end_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_of_data_ = 0;
  bool finished_ = false;
  bool buffer_ascii_ = false;  // the current fill holds only ASCII: its lines need no check
  std::string line_;           // a line that spans refills
  std::string valid_;          // a line made valid
};

/// The last 40 standard-error lines of one attempt, oldest first.
struct StderrTail {
  std::mutex lock;
  std::deque<std::string> lines;
};

/// Set once the hand-over marker has been seen on standard output after the link search.
struct HandOverFlag {
  std::mutex lock;
  bool set = false;
};

/// The latest line that is not blank, of either stream of one attempt: what a slow start shows
/// while the user waits.
struct LatestLine {
  std::mutex lock;
  std::string text;
  /// Counts the changes, so that a reader of `text` can tell whether it is new.
  std::uint64_t changes = 0;
};

/// Where an attempt's readers also send each line, as its own text (valid UTF-8, without the
/// line feed and one carriage return before it, at most 64 KiB): every line to the server's
/// log, and the last one that is not blank to `latest`, committed before the reader may wait
/// for more and at the end of its stream (a flood takes its lock once per read, not once per
/// line). Either may be absent.
struct LineSinks {
  std::shared_ptr<ServerLog> log;
  std::shared_ptr<LatestLine> latest;
};

/// The link a standard-output line announces: the line trimmed of Unicode White_Space, starting
/// with exactly "http://127.0.0.1:", parsed as an absolute URL whose host is 127.0.0.1 and that
/// carries no user name or password. Nothing otherwise.
std::optional<url::Url> link_in_line(std::string_view line);

/// Reads standard output until the link; nothing when the stream ends (or fails) first.
/// Supervisor thread; blocks without limit.
std::optional<url::Url> wait_for_link(LineReader& stdout_reader, const LineSinks& sinks = {});

/// Reads the rest of standard output, setting `flag` at a line that contains the hand-over
/// marker; returns at its end, closing the pipe end. A thread of its own.
void drain_stdout(LineReader stdout_reader, HandOverFlag& flag, const LineSinks& sinks = {});

/// Keeps the last 40 standard-error lines (line feed and one carriage return before it
/// removed) in `tail`, taking its lock once per batch of lines read together, and always
/// before waiting for more; returns at the end of the stream, closing the pipe end. A thread
/// of its own.
void collect_stderr(process::ReadEnd stderr_end, StderrTail& tail, const LineSinks& sinks = {});

/// The tail's lines joined with line feeds, oldest first, with none at the end. Any thread.
std::string tail_text(StderrTail& tail);

}  // namespace qv::supervision

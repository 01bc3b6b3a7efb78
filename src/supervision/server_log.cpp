#include "supervision/server_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "os/app_folders.h"
#include "supervision/server_log_file.h"

namespace qv::supervision {
namespace {

using namespace std::chrono_literals;

constexpr auto kFlushDelay = 100ms;
// A reader gives its lines in batches of up to this size; pieces of the pending list are
// no larger. A few emptied ones are kept for reuse while lines keep coming, so that a flood
// seldom allocates; they are let go once the flusher finds nothing more to write.
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kSparePieces = 8;
constexpr std::size_t kStampBytes = 24;  // "YYYY-MM-DDTHH:MM:SS.mmmZ"

std::int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The start of every entry stamped `ms` of `stream`: "<stamp> <stream> ".
std::string entry_start(std::int64_t ms, std::string_view stream) {
  std::string start = log_time_stamp(ms);
  start.reserve(kStampBytes + stream.size() + 2);
  start += ' ';
  start += stream;
  start += ' ';
  return start;
}

// Appends one entry to `out`: its start, the line, a line feed.
void append_entry(std::string& out, std::string_view start, std::string_view line) {
  out.reserve(out.size() + start.size() + line.size() + 1);
  out.append(start).append(line).push_back('\n');
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void civil_date(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;  // from 0000-03-01, so that a leap day ends its year
  const std::int64_t era = days / 146097;
  const auto of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const unsigned day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned month_index = (5 * day_of_year + 2) / 153;  // March is 0
  day = day_of_year - (153 * month_index + 2) / 5 + 1;
  month = month_index < 10 ? month_index + 3 : month_index - 9;
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string log_time_stamp(std::int64_t unix_milliseconds) {
  if (unix_milliseconds < 0) unix_milliseconds = 0;
  const std::int64_t seconds = unix_milliseconds / 1000;
  const std::int64_t in_day = seconds % 86400;
  std::int64_t year;
  unsigned month, day;
  civil_date(seconds / 86400, year, month, day);
  if (year > 9999) year = 9999;
  char text[64];  // room for any int, though none is wider than its field here
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                month, day, static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60), static_cast<int>(unix_milliseconds % 1000));
  return std::string(text, kStampBytes);
}

// One piece of whole lines bound for the file, and which file: the count of rotations to the
// older name before it.
struct Piece {
  std::uint64_t generation = 0;
  std::string bytes;
};

// The readers never touch the file. They give their lines to the pending list under `lock`,
// where each piece is given the file it will end up in as if everything before it had been
// written: the same line boundaries and rotations as writing line by line. The flusher (or
// flush()) takes the list out and writes it under `write_lock`, with `lock` free for the
// readers meanwhile. A file of two rotations ago is gone in the end whatever it held, so a
// piece still pending for it is dropped rather than written: a flood costs the disk the two
// files it keeps, and the pending list never holds more than they do.
struct ServerLog::Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Piece> pending;
  std::uint64_t pending_bytes = 0;
  std::vector<std::string> spare;  // emptied pieces' storage, for the readers' next batches
  std::uint64_t generation = 0;    // the file that lines given now go to
  std::uint64_t size = 0;          // its length once everything pending is written
  bool dead = false;               // no file can be written any more
  bool stopping = false;
  bool flusher_running = false;

  std::mutex write_lock;                // taken before `lock`, never after
  std::unique_ptr<ServerLogFile> file;  // none once the log can write no more
  std::uint64_t file_generation = 0;

  // Under `lock`. Moves `lines` (whole lines, each ending in a line feed) into the pending
  // list, starting a new file before the line that would take the current one past its limit;
  // `lines` is left empty, with storage from a spare piece when there is one.
  void take(std::string& lines) {
    const bool was_empty = pending.empty();
    std::string_view rest = lines;
    bool whole = true;  // `lines` goes in as it is, without a copy
    while (!rest.empty() && !dead) {
      const std::uint64_t room = size >= kServerLogLimit ? 0 : kServerLogLimit - size;
      if (rest.size() <= room) {
        add(rest, whole ? &lines : nullptr);
        break;
      }
      whole = false;
      std::size_t fit = 0;  // the whole lines that fit
      if (room > 0)
        if (const auto end = rest.rfind('\n', static_cast<std::size_t>(room) - 1);
            end != std::string_view::npos)
          fit = end + 1;
      if (fit == 0 && size == 0) {
        // Never so with the readers' lines of at most 64 KiB: one longer than the limit, in an
        // empty file, is kept whole.
        const auto end = rest.find('\n');
        fit = end == std::string_view::npos ? rest.size() : end + 1;
      }
      if (fit > 0) add(rest.substr(0, fit), nullptr);
      rest.remove_prefix(fit);
      if (rest.empty()) break;
      ++generation;
      size = 0;
      while (!pending.empty() && pending.front().generation + 2 <= generation) {
        pending_bytes -= pending.front().bytes.size();
        keep_storage(std::move(pending.front().bytes));
        pending.pop_front();
      }
    }
    lines.clear();
    if (!spare.empty() && lines.capacity() < kPieceBytes) {
      lines.swap(spare.back());
      spare.pop_back();
    }
    if (was_empty && !pending.empty()) wake.notify_one();
  }

  // Under `lock`. One piece for the current file; `owner` holds exactly `bytes` and may give
  // its storage.
  void add(std::string_view bytes, std::string* owner) {
    size += bytes.size();
    pending_bytes += bytes.size();
    if (!pending.empty() && pending.back().generation == generation &&
        pending.back().bytes.size() + bytes.size() <= kPieceBytes) {
      pending.back().bytes.append(bytes);
      return;
    }
    Piece piece{generation, {}};
    if (owner) {
      piece.bytes.swap(*owner);
    } else {
      if (!spare.empty()) {
        piece.bytes.swap(spare.back());
        spare.pop_back();
      }
      piece.bytes.assign(bytes);
    }
    pending.push_back(std::move(piece));
  }

  // Under `lock`.
  void keep_storage(std::string bytes) {
    if (spare.size() >= kSparePieces || bytes.capacity() > 2 * kPieceBytes) return;
    bytes.clear();
    spare.push_back(std::move(bytes));
  }

  // Under `write_lock`, not `lock`. Writes out what is pending now, a piece at a time, taking
  // `lock` only to take each piece; what the file refuses is dropped.
  void write_pending() {
    std::uint64_t left;  // stops there, so that a flood cannot keep the writer going
    {
      std::lock_guard<std::mutex> held(lock);
      left = pending_bytes;
    }
    while (left > 0) {
      Piece piece;
      {
        std::lock_guard<std::mutex> held(lock);
        if (pending.empty()) break;
        piece = std::move(pending.front());
        pending.pop_front();
        pending_bytes -= piece.bytes.size();
      }
      left -= std::min<std::uint64_t>(left, piece.bytes.size());
      // Two rotations leave the same two files as any more would: those between were dropped.
      for (int turns = 0; file && file_generation < piece.generation && turns < 2; ++turns) {
        if (!file->rotate()) file.reset();
        ++file_generation;
      }
      file_generation = piece.generation;
      if (file) (void)file->append(piece.bytes);
      std::lock_guard<std::mutex> held(lock);
      keep_storage(std::move(piece.bytes));
    }
    std::lock_guard<std::mutex> held(lock);
    if (!file) {
      dead = true;
      pending.clear();
      pending_bytes = 0;
    }
    if (pending.empty()) {
      spare.clear();
      spare.shrink_to_fit();
    }
  }

  // The flusher thread: sleeps until something is pending, then writes it out 100 ms later
  // (with whatever came meanwhile).
  void flush_until_stopped() {
    for (;;) {
      {
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, [&] { return stopping || !pending.empty(); });
        if (stopping) return;
        wake.wait_for(held, kFlushDelay, [&] { return stopping; });
        if (stopping) return;
      }
      std::lock_guard<std::mutex> writing(write_lock);
      write_pending();
    }
  }
};

ServerLog::ServerLog(std::filesystem::path path)
    : path_(std::move(path)), shared_(std::make_shared<Shared>()) {}

ServerLog::~ServerLog() {
  {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  std::lock_guard<std::mutex> writing(shared_->write_lock);
  shared_->write_pending();
  // Closed now, not when the flusher thread lets go: on Windows an open file keeps the next
  // log from opening it.
  shared_->file.reset();
}

std::shared_ptr<ServerLog> ServerLog::open(const std::filesystem::path& folder) {
  std::shared_ptr<ServerLog> log(new ServerLog(folder / std::string(kServerLogName)));
  std::unique_ptr<ServerLogFile> file = ServerLogFile::open(folder);
  if (!file) return log;
  log->shared_->size = file->size();
  log->shared_->file = std::move(file);
  log->usable_ = true;
  try {
    // The thread holds the shared part, not the log: it ends on its own once the log has
    // gone and it has written out the rest.
    std::thread([shared = log->shared_] { shared->flush_until_stopped(); }).detach();
    log->shared_->flusher_running = true;
  } catch (const std::system_error&) {
    // Without the thread every line is written out at once: slower, still kept.
  }
  return log;
}

void ServerLog::write_line(std::string_view stream, std::string_view line) {
  if (!usable_) return;
  std::string entry;
  append_entry(entry, entry_start(now_milliseconds(), stream), line);
  take(entry);
}

void ServerLog::take(std::string& lines) {
  {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->take(lines);
  }
  if (!shared_->flusher_running) flush();  // without the thread every line is written at once
}

ServerLog::Batch::Batch(std::shared_ptr<ServerLog> log, std::string_view stream)
    : log_(log && log->usable() ? std::move(log) : nullptr), stream_(stream) {}

void ServerLog::Batch::add(std::string_view line) {
  if (!log_) return;
  // The lines of one batch came in together (one read, or a few in a row while the reader was
  // busy): one look at the clock stamps them all. Reading the clock for each line of a flood
  // would cost as much as reading the line.
  // A full batch goes before the line that would take it past one piece, so that its storage
  // is never more than a piece.
  if (!buffer_.empty() && buffer_.size() + start_.size() + line.size() + 1 > kPieceBytes) commit();
  if (buffer_.empty()) {
    start_ = entry_start(now_milliseconds(), stream_);
    buffer_.reserve(kPieceBytes);
  }
  append_entry(buffer_, start_, line);
}

void ServerLog::Batch::commit() {
  if (!log_ || buffer_.empty()) return;
  log_->take(buffer_);  // takes the storage too, and gives a spare one back
}

void ServerLog::flush() {
  if (!usable_) return;
  std::lock_guard<std::mutex> writing(shared_->write_lock);
  shared_->write_pending();
}

std::optional<std::filesystem::path> server_log_folder(std::string_view identifier) {
  // Local on Windows: a log of this machine's server has no business roaming.
  return os::app_state_folder(identifier, os::Roaming::No);
}

}  // namespace qv::supervision

#include "supervision/server_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "supervision/server_log_file.h"

namespace qv::supervision {
namespace {

using namespace std::chrono_literals;

constexpr auto kFlushDelay = 100ms;
// A flood fills the buffer long before the flusher wakes: it is written out by the reader
// that filled it, so the buffer stays small.
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::size_t kStampBytes = 24;  // "YYYY-MM-DDTHH:MM:SS.mmmZ"

std::int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Appends one entry to `out`: the stamp of `ms` (`stamp` holds the stamp of `second`, remade
// when the second has changed), the stream, the line.
void append_entry(std::string& out, std::int64_t ms, std::int64_t& second, std::string& stamp,
                  std::string_view stream, std::string_view line) {
  if (ms / 1000 != second || stamp.size() != kStampBytes) {
    second = ms / 1000;
    stamp = log_time_stamp(ms);
  }
  const int millis = static_cast<int>(ms % 1000);
  stamp[20] = static_cast<char>('0' + millis / 100);
  stamp[21] = static_cast<char>('0' + millis / 10 % 10);
  stamp[22] = static_cast<char>('0' + millis % 10);
  out.reserve(out.size() + kStampBytes + stream.size() + line.size() + 3);
  out += stamp;
  out += ' ';
  out += stream;
  out += ' ';
  out += line;
  out += '\n';
}

std::mutex g_current_lock;
std::optional<std::filesystem::path> g_current;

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

struct ServerLog::Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::unique_ptr<ServerLogFile> file;  // none once the log can write no more
  std::string buffer;
  bool stopping = false;
  bool flusher_running = false;

  // Under `lock`. What is buffered goes to the file; what the file refuses is dropped.
  void write_out() {
    if (file && !buffer.empty()) (void)file->append(buffer);
    buffer.clear();
  }

  // Under `lock`. Whole lines that fit in the file as it is: a large piece goes straight to
  // the file, a small one to the buffer, for the flusher.
  void append(std::string_view lines) {
    if (buffer.empty() && lines.size() >= kBufferBytes) {
      (void)file->append(lines);
      return;
    }
    const bool was_empty = buffer.empty();
    buffer.append(lines);
    if (buffer.size() >= kBufferBytes || !flusher_running)
      write_out();
    else if (was_empty)
      wake.notify_one();
  }

  // Under `lock`. Whole lines, each ending in a line feed; the file is handed over to the older
  // name before the line that would take it past its limit.
  void take(std::string_view lines) {
    while (!lines.empty() && file) {
      const std::uint64_t held = file->size() + buffer.size();
      const std::uint64_t room = held >= kServerLogLimit ? 0 : kServerLogLimit - held;
      if (lines.size() <= room) {
        append(lines);
        return;
      }
      std::size_t fit = 0;  // the whole lines that fit
      if (room > 0)
        if (const auto end = lines.rfind('\n', static_cast<std::size_t>(room) - 1);
            end != std::string_view::npos)
          fit = end + 1;
      if (fit == 0 && held == 0) {
        // Never so with the readers' lines of at most 64 KiB: one longer than the limit, in an
        // empty file, is kept whole.
        const auto end = lines.find('\n');
        fit = end == std::string_view::npos ? lines.size() : end + 1;
      }
      if (fit > 0) append(lines.substr(0, fit));
      lines.remove_prefix(fit);
      write_out();
      if (!file->rotate()) file.reset();
    }
  }

  // The flusher thread: sleeps until something is buffered, then writes it out 100 ms later
  // (with whatever came meanwhile).
  void flush_until_stopped() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      wake.wait(held, [&] { return stopping || !buffer.empty(); });
      if (stopping) break;
      wake.wait_for(held, kFlushDelay, [&] { return stopping; });
      write_out();
    }
    write_out();
  }
};

ServerLog::ServerLog(std::filesystem::path path)
    : path_(std::move(path)), shared_(std::make_shared<Shared>()) {}

ServerLog::~ServerLog() {
  {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->stopping = true;
    shared_->write_out();
    // Closed now, not when the flusher thread lets go: on Windows an open file keeps the next
    // log from opening it.
    shared_->file.reset();
  }
  shared_->wake.notify_all();
}

std::shared_ptr<ServerLog> ServerLog::open(const std::filesystem::path& folder) {
  std::shared_ptr<ServerLog> log(new ServerLog(folder / std::string(kServerLogName)));
  std::unique_ptr<ServerLogFile> file = ServerLogFile::open(folder);
  if (!file) return log;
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
  std::lock_guard<std::mutex> held(g_current_lock);
  g_current = log->path_;
  return log;
}

void ServerLog::write_line(std::string_view stream, std::string_view line) {
  if (!usable_) return;
  std::string entry;
  std::int64_t second = -1;
  std::string stamp;
  append_entry(entry, now_milliseconds(), second, stamp, stream, line);
  take(entry);
}

void ServerLog::take(std::string_view lines) {
  std::lock_guard<std::mutex> held(shared_->lock);
  shared_->take(lines);
}

ServerLog::Batch::Batch(std::shared_ptr<ServerLog> log, std::string_view stream)
    : log_(log && log->usable() ? std::move(log) : nullptr), stream_(stream) {}

void ServerLog::Batch::add(std::string_view line) {
  if (!log_) return;
  // The lines of one batch came in together (one read, or a few in a row while the reader was
  // busy): one look at the clock stamps them all. Reading the clock for each line of a flood
  // would cost as much as reading the line.
  if (buffer_.empty()) now_ = now_milliseconds();
  append_entry(buffer_, now_, stamped_second_, stamp_, stream_, line);
  if (buffer_.size() >= kBufferBytes) hand_over();
}

void ServerLog::Batch::hand_over() {
  if (!log_ || buffer_.empty()) return;
  log_->take(buffer_);
  buffer_.clear();
}

void ServerLog::flush() {
  if (!usable_) return;
  std::lock_guard<std::mutex> held(shared_->lock);
  shared_->write_out();
}

std::optional<std::filesystem::path> server_log_file() {
  std::lock_guard<std::mutex> held(g_current_lock);
  return g_current;
}

}  // namespace qv::supervision

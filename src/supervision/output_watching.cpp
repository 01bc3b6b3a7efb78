#include "supervision/output_watching.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::supervision {
namespace {

// A line's own text: without its line feed and one carriage return before it.
std::string_view without_line_end(const LineView& line) {
  std::string_view text = line.text;
  if (line.had_line_feed && !text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Eight bytes at a time: the common case of a line that needs no decoding at all.
bool is_ascii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) & 0x80) return false;
  return true;
}

// True for a line of White_Space only. Most lines start with a visible ASCII character.
bool is_blank(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first > 0x20 && first < 0x7F) return false;
  }
  return text::trim_white_space(text).empty();
}

// One reader's way to its sinks. The log's lines and the latest line are kept in buffers of the
// reader's own (their storage reused), and committed under their locks only before a read
// that may block or when the log's batch is full: a flood takes those locks once per read, not
// once per line.
class SinkWriter {
 public:
  SinkWriter(const LineSinks& sinks, std::string_view stream)
      : sinks_(sinks), log_(sinks.log, stream) {}
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;
  ~SinkWriter() { commit(); }

  // One line's text; `may_wait` when the reader's next read may block.
  void line(std::string_view text, bool may_wait) {
    log_.add(text);
    if (may_wait) log_.commit();
    if (!sinks_.latest) return;
    if (!is_blank(text)) {
      pending_.assign(text);
      has_pending_ = true;
    }
    if (may_wait) commit();
  }

 private:
  void commit() {
    if (!has_pending_ || !sinks_.latest) return;
    has_pending_ = false;
    std::lock_guard<std::mutex> lock(sinks_.latest->lock);
    sinks_.latest->text.swap(pending_);
    ++sinks_.latest->changes;
  }

  const LineSinks& sinks_;
  ServerLog::Batch log_;
  std::string pending_;
  bool has_pending_ = false;
};

constexpr std::string_view kStdout = "stdout";
constexpr std::string_view kStderr = "stderr";

}  // namespace

LineReader::LineReader(process::ReadEnd end)
    : end_(std::move(end)), buffer_(std::make_unique<char[]>(kReadBufferBytes)) {}

bool LineReader::refill() {
  if (finished_) return false;
  auto got = end_.read(buffer_.get(), kReadBufferBytes);
  if (!got || *got == 0) {
    finished_ = true;
    return false;
  }
  begin_ = 0;
  end_of_data_ = *got;
  buffer_ascii_ = is_ascii({buffer_.get(), end_of_data_});
  return true;
}

LineView LineReader::finish(std::string_view raw, bool had_line_feed, bool cut) {
  if (cut) raw = raw.substr(0, text::character_boundary(raw, raw.size()));
  if (is_ascii(raw) || text::is_valid_utf8(raw)) return {raw, had_line_feed};
  valid_ = text::to_utf8_lossy(raw);
  return {valid_, had_line_feed};
}

std::optional<LineView> LineReader::read_line() {
  line_.clear();
  bool spanning = false;  // the line began in an earlier fill of the buffer
  bool cut = false;
  bool any = false;
  for (;;) {
    if (begin_ == end_of_data_ && !refill()) break;
    any = true;
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_of_data_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t take = feed ? static_cast<std::size_t>(feed - start) : available;
    begin_ += feed ? take + 1 : take;
    if (feed && !spanning) {  // whole in the buffer
      if (buffer_ascii_) return LineView{{start, take}, true};
      return finish({start, take}, true, false);
    }
    spanning = true;
    const std::size_t room = kMaxLineBytes - line_.size();
    if (take > room) cut = true;
    line_.append(start, std::min(take, room));
    if (feed) return finish(line_, true, cut);
  }
  if (!any) return std::nullopt;
  return finish(line_, false, cut);
}

std::optional<url::Url> link_in_line(std::string_view line) {
  // Most lines start with a visible ASCII character other than the link's first.
  if (!line.empty()) {
    const auto first = static_cast<unsigned char>(line.front());
    if (first > 0x20 && first < 0x80 && first != 'h') return std::nullopt;
  }
  const std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.substr(0, kLinkPrefix.size()) != kLinkPrefix) return std::nullopt;
  auto link = url::Url::parse(trimmed);
  // "http://127.0.0.1:80@example.com/" begins like a link and goes elsewhere.
  if (!link || link->hostname() != "127.0.0.1" || !link->username().empty() ||
      !link->password().empty())
    return std::nullopt;
  return link;
}

std::optional<url::Url> wait_for_link(LineReader& stdout_reader, const LineSinks& sinks) {
  SinkWriter to_sinks(sinks, kStdout);
  while (auto line = stdout_reader.read_line()) {
    to_sinks.line(without_line_end(*line), !stdout_reader.has_buffered_bytes());
    if (auto link = link_in_line(line->text)) return link;
  }
  return std::nullopt;
}

void drain_stdout(LineReader stdout_reader, HandOverFlag& flag, const LineSinks& sinks) {
  SinkWriter to_sinks(sinks, kStdout);
  while (auto line = stdout_reader.read_line()) {
    const std::string_view text = without_line_end(*line);
    to_sinks.line(text, !stdout_reader.has_buffered_bytes());
    if (text.find(kHandOverMarker) == std::string_view::npos) continue;
    std::lock_guard<std::mutex> lock(flag.lock);
    flag.set = true;
  }
}

void collect_stderr(process::ReadEnd stderr_end, StderrTail& tail, const LineSinks& sinks) {
  // Lines go to the tail in batches (a lock per line would cost more than the line), and the
  // batch is committed before every read that may block, so the tail is never behind what
  // the child has written and this reader has seen. Storage of lines that left the tail is
  // reused: a full tail allocates nothing more.
  LineReader reader(std::move(stderr_end));
  SinkWriter to_sinks(sinks, kStderr);
  std::vector<std::string> batch;
  std::vector<std::string> spare;
  auto commit = [&] {
    std::lock_guard<std::mutex> lock(tail.lock);
    for (auto& line : batch) {
      if (tail.lines.size() == kTailLines) {
        spare.push_back(std::move(tail.lines.front()));
        tail.lines.pop_front();
      }
      tail.lines.push_back(std::move(line));
    }
    batch.clear();
  };
  while (auto line = reader.read_line()) {
    std::string kept;
    if (!spare.empty()) {
      kept = std::move(spare.back());
      spare.pop_back();
    }
    kept.assign(without_line_end(*line));
    const bool may_wait = !reader.has_buffered_bytes();
    to_sinks.line(kept, may_wait);
    batch.push_back(std::move(kept));
    if (batch.size() == kTailLines || may_wait) commit();
  }
  commit();
}

std::string tail_text(StderrTail& tail) {
  std::lock_guard<std::mutex> lock(tail.lock);
  std::string text;
  for (const auto& line : tail.lines) {
    if (&line != &tail.lines.front()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace qv::supervision

#include "supervision/output_watching.h"

#include <algorithm>
#include <cstring>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::supervision {
namespace {

// The length of `bytes` without a multi-byte sequence that the cut at its end left unfinished.
std::size_t whole_characters(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? size - back : size;
  }
  return size;
}

// A line's own text: without its line feed and one carriage return before it.
std::string_view without_line_end(const Line& line) {
  std::string_view text = line.text;
  if (line.had_line_feed && !text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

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
  return true;
}

std::optional<Line> LineReader::read_line() {
  std::string raw;
  bool cut = false;
  bool any = false;
  for (;;) {
    if (begin_ == end_of_data_ && !refill()) break;
    any = true;
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_of_data_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t take = feed ? static_cast<std::size_t>(feed - start) : available;
    const std::size_t room = kMaxLineBytes - raw.size();
    if (take > room) cut = true;
    raw.append(start, std::min(take, room));
    begin_ += feed ? take + 1 : take;
    if (feed) {
      if (cut) raw.resize(whole_characters(raw));
      return Line{text::to_utf8_lossy(raw), true};
    }
  }
  if (!any) return std::nullopt;
  if (cut) raw.resize(whole_characters(raw));
  return Line{text::to_utf8_lossy(raw), false};
}

std::optional<url::Url> link_in_line(std::string_view line) {
  const std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.substr(0, kLinkPrefix.size()) != kLinkPrefix) return std::nullopt;
  auto link = url::Url::parse(trimmed);
  // "http://127.0.0.1:80@example.com/" begins like a link and goes elsewhere.
  if (!link || link->hostname() != "127.0.0.1" || !link->username().empty() ||
      !link->password().empty())
    return std::nullopt;
  return link;
}

std::optional<url::Url> wait_for_link(LineReader& stdout_reader) {
  while (auto line = stdout_reader.read_line())
    if (auto link = link_in_line(line->text)) return link;
  return std::nullopt;
}

void drain_stdout(LineReader stdout_reader, HandOverFlag& flag) {
  while (auto line = stdout_reader.read_line()) {
    if (without_line_end(*line).find(kHandOverMarker) == std::string_view::npos) continue;
    std::lock_guard<std::mutex> lock(flag.lock);
    flag.set = true;
  }
}

void collect_stderr(process::ReadEnd stderr_end, StderrTail& tail) {
  LineReader reader(std::move(stderr_end));
  while (auto line = reader.read_line()) {
    std::string text(without_line_end(*line));
    std::lock_guard<std::mutex> lock(tail.lock);
    if (tail.lines.size() == kTailLines) tail.lines.pop_front();
    tail.lines.push_back(std::move(text));
  }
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

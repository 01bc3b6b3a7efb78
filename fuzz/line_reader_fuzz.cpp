// libFuzzer entry point for the output readers: arbitrary bytes, delivered in arbitrary pieces.
//
// The input's first bytes choose how the stream is cut into reads (the sizes cycle); the rest
// is the stream. The readers run over a pipe end whose reads return exactly those pieces (this
// file replaces the process layer's pipe reading), and what they find must be what a plain
// reading of the whole stream, line by line, finds: the same link, the same hand-over flag,
// the same last 40 standard-error lines. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "supervision/output_watching.h"
#include "text/utf8.h"

namespace {

// The stream behind every ReadEnd of this process, and how it is cut into reads.
struct Script {
  std::string_view data;
  std::vector<std::size_t> pieces;
  std::size_t at = 0;
  std::size_t next_piece = 0;
} script;

}  // namespace

namespace qv::process {

os::Result<std::size_t> ReadEnd::read(char* buffer, std::size_t size) {
  if (script.at == script.data.size()) return std::size_t{0};
  std::size_t piece = script.pieces[script.next_piece++ % script.pieces.size()];
  piece = std::min({piece, size, script.data.size() - script.at});
  std::memcpy(buffer, script.data.data() + script.at, piece);
  script.at += piece;
  return piece;
}

// No descriptor is taken: every end reads the script, and none has anything to close.
ReadEnd::ReadEnd(std::intptr_t) noexcept {}

}  // namespace qv::process

namespace {

using namespace qv::supervision;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  readers:   [%.*s]\n  reference: [%.*s]\n", what,
               static_cast<int>(std::min<std::size_t>(a.size(), 300)), a.data(),
               static_cast<int>(std::min<std::size_t>(b.size(), 300)), b.data());
  std::abort();
}

// --- The reference: the whole stream at once, line by line -------------------------------

struct Line {
  std::string text;  // as kept: at most the first 64 KiB, then made valid UTF-8
  bool had_line_feed;
};

// The lead byte's sequence length, 1 for anything that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// At most the first kMaxLineBytes; a character that the cut splits goes whole.
std::string keep_of(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return std::string(line);
  std::size_t keep = kMaxLineBytes;
  for (std::size_t lead = keep; lead > 0 && keep - lead < 4; --lead) {
    const auto byte = static_cast<unsigned char>(line[lead - 1]);
    if ((byte & 0xC0) == 0x80) continue;
    if (lead - 1 + sequence_length(byte) > keep) keep = lead - 1;
    break;
  }
  return std::string(line.substr(0, keep));
}

std::vector<Line> lines_of(std::string_view data) {
  std::vector<Line> lines;
  while (!data.empty()) {
    const std::size_t feed = data.find('\n');
    const std::string_view raw = data.substr(0, feed);
    lines.push_back({qv::text::to_utf8_lossy(keep_of(raw)), feed != std::string_view::npos});
    data.remove_prefix(feed == std::string_view::npos ? data.size() : feed + 1);
  }
  return lines;
}

std::string own_text(const Line& line) {
  std::string text = line.text;
  if (line.had_line_feed && !text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void start(std::string_view data, const std::vector<std::size_t>& pieces) {
  script = Script{data, pieces};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how many piece sizes follow (0 to 7); each is 1 to 127 bytes, or 64 to 8128 in
  // steps of 64 above that, or the whole buffer for a 0.
  const std::size_t count = bytes[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i)
    pieces.push_back(bytes[1 + i] == 0    ? kReadBufferBytes
                     : bytes[1 + i] < 128 ? bytes[1 + i]
                                          : (bytes[1 + i] - 127u) * 64);
  if (pieces.empty()) pieces.push_back(kReadBufferBytes);
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1 + count, size - 1 - count);

  const std::vector<Line> lines = lines_of(data);
  std::optional<std::string> expected_link;
  std::size_t after_link = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto link = link_in_line(lines[i].text)) {
      expected_link = link->href();
      after_link = i + 1;
      break;
    }
  }
  bool expected_flag = false;
  for (std::size_t i = after_link; i < lines.size(); ++i)
    if (own_text(lines[i]).find(kHandOverMarker) != std::string::npos) expected_flag = true;
  std::string expected_tail;
  const std::size_t first_kept = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  for (std::size_t i = first_kept; i < lines.size(); ++i) {
    if (i != first_kept) expected_tail += '\n';
    expected_tail += own_text(lines[i]);
  }

  // Standard output: the link search, then the drain, from one reader.
  start(data, pieces);
  LineReader reader{qv::process::ReadEnd(3)};
  const auto link = wait_for_link(reader);
  const std::string found = link ? link->href() : "(none)";
  if (found != expected_link.value_or("(none)"))
    fail("link", found, expected_link.value_or("(none)"));
  HandOverFlag flag;
  drain_stdout(std::move(reader), flag);
  if (flag.set != expected_flag)
    fail("hand-over flag", flag.set ? "set" : "clear", expected_flag ? "set" : "clear");

  // Every line is valid UTF-8 and within the bound, as it comes out of the reader.
  start(data, pieces);
  LineReader again{qv::process::ReadEnd(3)};
  std::size_t index = 0;
  while (auto line = again.read_line()) {
    if (index >= lines.size()) fail("more lines than the reference", line->text, "");
    if (line->text != lines[index].text || line->had_line_feed != lines[index].had_line_feed)
      fail("line", line->text, lines[index].text);
    if (!qv::text::is_valid_utf8(line->text))
      fail("invalid UTF-8 out of the reader", line->text, "");
    ++index;
  }
  if (index != lines.size()) fail("fewer lines than the reference", "", lines[index].text);

  // Standard error: the tail.
  start(data, pieces);
  StderrTail tail;
  collect_stderr(qv::process::ReadEnd(3), tail);
  const std::string text = tail_text(tail);
  if (text != expected_tail) fail("tail", text, expected_tail);
  return 0;
}

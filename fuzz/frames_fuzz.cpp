// libFuzzer entry point for the single-instance frame decoder: an arbitrary byte stream from a
// peer, fed to the reader in arbitrary pieces. The frames cut out must be the ones a reading of
// the whole stream at once gives, whatever the pieces; each frame must encode back to its own
// bytes; a hand-over read from a frame comes out as valid UTF-8, and one read from a payload
// that is UTF-8 already gives that payload back when written again. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "single_instance/frames.h"
#include "text/utf8.h"

namespace {

using namespace qv::single_instance;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::uint32_t u32_at(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

struct Reference {
  std::vector<Frame> frames;
  bool too_large = false;
  bool cut_short = false;
};

Reference reference(std::string_view stream) {
  Reference r;
  while (stream.size() >= kHeaderSize) {
    const std::uint32_t length = u32_at(stream.substr(4));
    if (length > kMaxPayload) {
      r.too_large = true;
      return r;
    }
    if (stream.size() - kHeaderSize < length) break;
    r.frames.push_back({u32_at(stream), std::string(stream.substr(kHeaderSize, length))});
    stream.remove_prefix(kHeaderSize + length);
  }
  r.cut_short = !stream.empty();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how many piece sizes follow (0 to 7), each 1 to 255 bytes, cycling.
  const std::size_t count = bytes[0] % 8;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> pieces(bytes + 1, bytes + 1 + count);
  for (auto& piece : pieces) piece = piece == 0 ? 1 : piece;
  if (pieces.empty()) pieces.push_back(size);
  const std::string_view stream(reinterpret_cast<const char*>(bytes) + 1 + count, size - 1 - count);

  const Reference expected = reference(stream);
  FrameReader reader;
  std::vector<Frame> frames;
  for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
    const std::size_t piece = std::min(pieces[i % pieces.size()], stream.size() - at);
    reader.feed(stream.substr(at, piece));
    at += piece;
    while (auto frame = reader.next()) frames.push_back(std::move(*frame));
  }
  if (frames != expected.frames) fail("frames differ from a reading of the whole stream");
  if (reader.too_large() != expected.too_large) fail("too_large differs");
  if (!expected.too_large && reader.in_frame() != expected.cut_short) fail("in_frame differs");

  std::string encoded;
  for (const Frame& frame : frames) encoded += encode_frame(frame.type, frame.payload);
  if (stream.substr(0, encoded.size()) != encoded) fail("frames do not encode back to the stream");

  for (const Frame& frame : frames) {
    const auto hand_over = read_hand_over(frame.type, frame.payload);
    if (hand_over.has_value() != (frame.type == kHandOverFrame || frame.type == kPipeHandOverFrame))
      fail("hand-over read for the wrong type");
    if (!hand_over) continue;
    if (!qv::text::is_valid_utf8(hand_over->working_folder)) fail("folder not UTF-8");
    for (const auto& argument : hand_over->arguments)
      if (!qv::text::is_valid_utf8(argument)) fail("argument not UTF-8");
    if (frame.type == kHandOverFrame && qv::text::is_valid_utf8(frame.payload) &&
        hand_over_payload(hand_over->working_folder, hand_over->arguments) != frame.payload)
      fail("a UTF-8 hand-over does not write back to its payload");
  }
  return 0;
}

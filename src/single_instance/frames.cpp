/*
 * Turns a launch into length-prefixed frames and back. The sender joins folder and arguments into
 * a payload and wraps it in a frame; the receiver feeds raw bytes to a FrameReader, takes frames
 * until none is whole, and passes each type and payload to read_hand_over. The reader keeps unread
 * bytes between calls, so a frame may arrive in any number of pieces.
 */
#include "single_instance/frames.h"

#include <iterator>

#include "text/utf8.h"

namespace qv::single_instance {
namespace {

// Lowest byte first whatever the machine's own order: 1543 (0x0607) goes out as 07 06 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Yields at least one piece, even for empty text, so read_hand_over may take front() unchecked.
// Empty pieces are kept: "a||b" cut at '|' gives "a", "", "b".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text::to_utf8_lossy(text.substr(0, at)));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

bool is_sensible_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenSize || !text::is_valid_utf8(token)) return false;
  for (char c : token)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

std::string encode_frame(std::uint32_t type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_u32(out, type);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string hand_over_payload(std::string_view working_folder,
                              const std::vector<std::string>& arguments) {
  std::string payload = text::to_utf8_lossy(working_folder);
  for (const std::string& argument : arguments) {
    payload.push_back('\0');
    payload += text::to_utf8_lossy(argument);
  }
  return payload;
}

std::optional<HandOver> read_hand_over(std::uint32_t type, std::string_view payload) {
  std::vector<std::string> pieces;
  if (type == kHandOverFrame) {
    pieces = split(payload, '\0');
  } else if (type == kPipeHandOverFrame) {
    // Without a zero byte find gives npos and the whole payload is cut.
    pieces = split(payload.substr(0, payload.find('\0')), '|');
  } else {
    return std::nullopt;
  }
  HandOver hand_over{.working_folder = std::move(pieces.front())};
  hand_over.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                             std::make_move_iterator(pieces.end()));
  return hand_over;
}

void FrameReader::feed(std::string_view bytes) {
  if (too_large_) return;
  // Frames already taken leave the buffer here, once per piece, not once per frame.
  buffer_.erase(0, taken_);
  taken_ = 0;
  buffer_.append(bytes);
}

std::optional<Frame> FrameReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(taken_);
  if (too_large_ || rest.size() < kHeaderSize) return std::nullopt;
  const std::uint32_t length = get_u32(rest.substr(4, 4));
  // Judged from the header alone, before the payload is waited for, so an oversized frame is never
  // gathered in the buffer.
  if (length > kMaxPayload) {
    too_large_ = true;
    buffer_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  // The subtraction cannot wrap, since a whole header is known to be there. With length 5, 12
  // bytes wait and 13 make a frame.
  if (rest.size() - kHeaderSize < length) return std::nullopt;
  Frame frame{.type = get_u32(rest), .payload = std::string(rest.substr(kHeaderSize, length))};
  taken_ += kHeaderSize + length;
  return frame;
}

}  // namespace qv::single_instance

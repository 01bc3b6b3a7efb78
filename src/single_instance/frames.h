// The hand-over protocol between copies of the shell, as bytes. Copies of different versions
// talk to each other through it, so the numbers and forms below never change.
//
// A connection carries frames, each: the type as 4-byte little-endian, the payload's length as
// 4-byte little-endian, the payload. The receiver answers every frame with the one byte 1.
//
// Pure functions: thread-safe, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::single_instance {

/// The hand-over: the working folder, then a zero byte before each argument (program first).
inline constexpr std::uint32_t kHandOverFrame = 1543;
/// The older hand-over: cut at the first zero byte, pieces separated by "|", folder first.
inline constexpr std::uint32_t kPipeHandOverFrame = 1542;
/// The launch's startup-notification / activation token, sent before the hand-over on the
/// same connection. A receiver that does not know it answers 1 and ignores it.
inline constexpr std::uint32_t kActivationTokenFrame = 1544;

/// No payload is larger; a length above this ends the connection.
inline constexpr std::uint32_t kMaxPayload = 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 8;
/// The answer to every frame.
inline constexpr char kAnswer = 1;

struct Frame {
  std::uint32_t type = 0;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

/// What a second launch hands over.
struct HandOver {
  std::string working_folder;
  /// The program path first.
  std::vector<std::string> arguments;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

/// What one second launch handed over.
struct SecondLaunch {
  HandOver hand_over;
  /// From the activation-token frame that came before the hand-over; empty without one (and
  /// always on Windows).
  std::string activation_token;
  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

/// A startup-notification / activation token is a short printable name: at most this long.
inline constexpr std::size_t kMaxTokenSize = 4096;

/// True for a token worth handing to the window system: not empty, at most kMaxTokenSize
/// bytes, valid UTF-8 without control characters.
bool is_sensible_token(std::string_view token);

/// The bytes of one frame. `payload` must not exceed kMaxPayload.
std::string encode_frame(std::uint32_t type, std::string_view payload);

/// The 1543 payload. Each text becomes valid UTF-8 first (U+FFFD in place of each fault).
std::string hand_over_payload(std::string_view working_folder,
                              const std::vector<std::string>& arguments);

/// Reads a 1543 or 1542 payload; nullopt for any other type. The texts come out as valid UTF-8.
std::optional<HandOver> read_hand_over(std::uint32_t type, std::string_view payload);

/// Cuts frames out of a byte stream that arrives in pieces.
class FrameReader {
 public:
  /// Appends bytes as they came from the connection.
  void feed(std::string_view bytes);
  /// The next whole frame, if one has arrived. After a header announcing more than
  /// kMaxPayload, too_large() is true and no frame comes out any more.
  std::optional<Frame> next();
  bool too_large() const { return too_large_; }
  /// Bytes of a frame that has not wholly arrived yet (a connection ending now cut it short).
  bool in_frame() const { return buffer_.size() > taken_; }

 private:
  std::string buffer_;
  std::size_t taken_ = 0;  ///< bytes at the front of buffer_ that frames have used
  bool too_large_ = false;
};

}  // namespace qv::single_instance

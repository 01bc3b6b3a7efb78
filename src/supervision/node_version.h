// Which version a Node.js runtime is, as `node --version` answers. Asked only once an attempt
// has ended before its link, so a normal start never runs anything but the agents server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::supervision {

/// The agents need this major version or a newer one.
inline constexpr std::uint64_t kNeededNodeMajor = 20;
/// How long a runtime may take to answer; a real one takes a few milliseconds.
inline constexpr std::chrono::milliseconds kVersionAnswerTime{2000};
/// The longest answer read; "v22.1.0\n" is 8 bytes.
inline constexpr std::size_t kMaxVersionAnswerBytes = 64;

struct NodeVersion {
  std::uint64_t major = 0;
  /// The answer without its line end: "v18.19.0". Holds only letters, digits, '.', '-', '+'.
  std::string text;
  friend bool operator==(const NodeVersion&, const NodeVersion&) = default;
};

/// Reads an answer of `node --version`: one line, "v", the major version in decimal (it must
/// fit 64 bits), then any of ".<digits>", then optionally "-" or "+" and a label of letters,
/// digits, '.' and '-'; the line ends with "\n" or "\r\n", or the text ends there. At most
/// kMaxVersionAnswerBytes. Nothing for anything else (empty, blanks, a second line, junk).
std::optional<NodeVersion> parse_node_version(std::string_view answer);

/// Runs `node --version` as the agents server would be run (PATH set to `search_path`, in
/// `working_directory`, the shell's own when empty), reading at most kMaxVersionAnswerBytes
/// (+1) of its standard output; its standard error is closed at once. Nothing, meaning
/// "unknown", when it cannot be started, has not ended within `limit` (it is then killed with
/// its group), says more than that, ends other than with exit code 0, or answers something that
/// parse_node_version does not read. Blocks for `limit` at most, plus the kill; any thread.
std::optional<NodeVersion> ask_node_version(const std::filesystem::path& node,
                                            const std::string& search_path,
                                            const std::filesystem::path& working_directory,
                                            std::chrono::milliseconds limit = kVersionAnswerTime);

}  // namespace qv::supervision

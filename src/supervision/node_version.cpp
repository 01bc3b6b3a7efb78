#include "supervision/node_version.h"

#include <cstdint>
#include <memory>

#include "os/wait.h"
#include "process/process.h"
#include "supervision/reader_thread.h"

namespace qv::supervision {
namespace {

using namespace std::chrono_literals;

// Where the system cannot watch a child's end: `node --version` ends within milliseconds, so
// look soon, and not much less often after.
constexpr auto kFirstExitPoll = 1ms;
constexpr auto kExitPollPeriod = 20ms;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_label_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

}  // namespace

std::optional<NodeVersion> parse_node_version(std::string_view answer) {
  if (answer.size() > kMaxVersionAnswerBytes) return std::nullopt;
  if (answer.ends_with("\r\n"))
    answer.remove_suffix(2);
  else if (answer.ends_with('\n'))
    answer.remove_suffix(1);
  if (answer.empty() || answer.front() != 'v') return std::nullopt;

  std::size_t at = 1;
  std::uint64_t major = 0;
  const std::size_t major_start = at;
  for (; at < answer.size() && is_digit(answer[at]); ++at) {
    const auto digit = static_cast<std::uint64_t>(answer[at] - '0');
    if (major > (UINT64_MAX - digit) / 10) return std::nullopt;  // no version is that big
    major = major * 10 + digit;
  }
  if (at == major_start) return std::nullopt;
  while (at < answer.size() && answer[at] == '.') {
    const std::size_t piece_start = ++at;
    while (at < answer.size() && is_digit(answer[at])) ++at;
    if (at == piece_start) return std::nullopt;
  }
  if (at < answer.size() && (answer[at] == '-' || answer[at] == '+')) {
    if (++at == answer.size()) return std::nullopt;
    while (at < answer.size() && is_label_character(answer[at])) ++at;
  }
  if (at != answer.size()) return std::nullopt;
  return NodeVersion{.major = major, .text = std::string(answer)};
}

std::optional<NodeVersion> ask_node_version(const std::filesystem::path& node,
                                            const std::string& search_path,
                                            const std::filesystem::path& working_directory,
                                            std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto started = process::spawn({
      .program = node,
      .arguments = {"--version"},
      .set_environment = {{"PATH", search_path}},
      .working_directory = working_directory,
  });
  if (!started) return std::nullopt;
  process::Child& child = *started;
  // What it says on its error output is no answer, and must not make it wait for a reader.
  child.stderr_pipe.close();

  // Read only once the reader has been joined, which orders its write before this thread's read.
  auto answer = std::make_shared<std::string>();
  ReaderThread reader([answer, end = std::move(child.stdout_pipe)]() mutable {
    char buffer[kMaxVersionAnswerBytes + 1];
    while (answer->size() <= kMaxVersionAnswerBytes) {
      auto got = end.read(buffer, sizeof buffer - answer->size());
      if (!got || *got == 0) break;
      answer->append(buffer, *got);
    }
    // Returning closes the read end: a runtime that says more meets a closed pipe.
  });
  const bool answered = reader.join_until(deadline) && answer->size() <= kMaxVersionAnswerBytes;

  std::optional<process::ExitStatus> status;
  auto ended = [&] {
    auto polled = child.try_wait();
    if (polled && *polled) status = **polled;
    return status.has_value();
  };
  if (answered) {
    // Asleep until its end; polled only where the system cannot watch a child's end.
    if (auto waited = child.wait_until(deadline)) {
      if (*waited) status = **waited;
    } else if (!os::wait_until(deadline, ended, kFirstExitPoll, kExitPollPeriod)) {
      (void)ended();  // it may have ended just as the deadline came
    }
  }
  if (!status) {
    // Its whole group goes, so that nothing it started keeps the output open.
    (void)child.kill();
    (void)child.wait();
    return std::nullopt;
  }
  if (!status->success()) return std::nullopt;
  return parse_node_version(*answer);
}

}  // namespace qv::supervision

// libFuzzer entry point for the window-state file reader: arbitrary bytes as the file's
// contents, read through the file reader itself (from a memory file). Whatever it accepts must
// be written back as text that reads again to the same records, in valid UTF-8; whatever it
// refuses gives the empty map. Any difference aborts, and so does any sanitizer report.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "window_state/state_file.h"
#include "window_state/window_record.h"

namespace {

using namespace qv::window_state;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n  text: [%.*s]\n", what,
               static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data());
  std::abort();
}

// One memory file for the whole run, rewritten for every input.
const std::string& file_path() {
  static const std::string path = [] {
    const int fd = ::memfd_create("state", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

int file_fd() { return std::stoi(file_path().substr(std::string("/proc/self/fd/").size())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const int fd = file_fd();
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    std::abort();

  const StateMap from_file = read_state_file(file_path());
  const auto parsed = parse_state(text);
  if (from_file != parsed.value_or(StateMap{}))
    fail("the file reader and the parser disagree", text);
  if (!parsed) return 0;

  const std::string written = format_state(*parsed);
  if (!qv::text::is_valid_utf8(written)) fail("written text is not UTF-8", written);
  const auto again = parse_state(written);
  if (!again) fail("written text does not read back", written);
  // Labels that were not UTF-8 come back with U+FFFD; every record does.
  StateMap expected;
  for (const auto& [label, record] : *parsed) expected[qv::text::to_utf8_lossy(label)] = record;
  if (again->size() != expected.size()) fail("labels lost in the round trip", written);
  for (const auto& [label, record] : expected) {
    auto it = again->find(label);
    if (it == again->end() || !(it->second == record))
      fail("record changed in the round trip", written);
  }
  if (format_state(*again) != written) fail("writing is not stable", written);
  return 0;
}

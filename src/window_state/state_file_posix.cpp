// The state file on Linux: the XDG state folder, private to the user, and a replace in one
// step with rename(2).
#include "window_state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os/app_folders.h"
#include "os/private_folder_posix.h"
#include "os/unique_fd_posix.h"

namespace qv::window_state {
namespace {

// Two windows need a few hundred bytes; anything this large was not written by the store.
constexpr off_t kMaxStateFileSize = 4 * 1024 * 1024;

using os::UniqueFd;

// "<call>: <strerror's words>".
os::Error failed(const char* call, int code) {
  return os::Error{call, code, std::string(call) + ": " + std::strerror(code)};
}

}  // namespace

std::optional<std::filesystem::path> state_file_path(std::string_view identifier) {
  auto folder = os::app_state_folder(identifier);
  if (!folder) return std::nullopt;
  return *folder / std::string(kStateFileName);
}

StateMap read_state_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxStateFileSize)
    return {};
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxStateFileSize)) return {};
  }
  return parse_state(text).value_or(StateMap{});
}

os::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder = path.parent_path();
  // XDG_STATE_HOME may point into a folder others can write in: a link or a folder of
  // someone else's there would take the file where they read or replace it.
  if (auto made = os::make_private_folder(folder); !made)
    return os::Error{"cannot use the folder " + folder.string() + ": " + made.error().message};

  std::string temp = (folder / (path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return failed("mkstemp", errno);
  // From here every failure must take the temporary file away again.
  auto give_up = [&](const char* call, int error) {
    ::unlink(temp.c_str());
    return failed(call, error);
  };
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("write", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up("fsync", errno);
  if (!fd.close()) return give_up("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("rename", errno);
  // The rename itself reaches the disk with the folder's entry.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return os::Ok{};
}

}  // namespace qv::window_state

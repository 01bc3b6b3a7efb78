// The one owner of a POSIX file descriptor, for the POSIX files of every layer. Free of
// <unistd.h>: the closing is in unique_fd_posix.cpp.
#pragma once

#include <utility>

namespace qv::os {

/// Owns one descriptor (or none, -1) and closes it when destroyed or reset. Move-only; one
/// thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  /// Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  /// Closes now and says whether close() succeeded: the one place a delayed write error can
  /// still be seen. Holds none afterwards, whatever the answer.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace qv::os

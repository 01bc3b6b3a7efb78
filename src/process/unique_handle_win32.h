// The one owner of a Win32 kernel handle, for the Win32 files of every layer.
#pragma once

#include <windows.h>

#include <utility>

namespace qv::process {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  /// Takes `handle`; INVALID_HANDLE_VALUE and null both mean none.
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(valid(handle) ? handle : nullptr) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) noexcept {
    if (handle_) ::CloseHandle(handle_);
    handle_ = valid(handle) ? handle : nullptr;
  }

 private:
  static bool valid(HANDLE handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  HANDLE handle_ = nullptr;
};

}  // namespace qv::process

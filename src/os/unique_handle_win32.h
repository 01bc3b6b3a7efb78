// The one owner of a Win32 kernel handle, for the Win32 files of every layer. Free of
// <windows.h>: a HANDLE is a void*, and the closing is in unique_handle_win32.cpp.
#pragma once

#include <cstdint>
#include <utility>

namespace qv::os {

/// Owns one handle (or none) and closes it when destroyed or reset. Move-only; one thread at
/// a time.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  /// Takes `handle`; INVALID_HANDLE_VALUE and null both mean none.
  explicit UniqueHandle(void* handle) noexcept : handle_(valid(handle) ? handle : nullptr) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  void* get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  /// Gives the handle up without closing it.
  void* release() noexcept { return std::exchange(handle_, nullptr); }
  /// Closes the handle held, if any, and holds `handle` instead.
  void reset(void* handle = nullptr) noexcept;

 private:
  static bool valid(void* handle) noexcept {
    return handle != nullptr && handle != reinterpret_cast<void*>(std::intptr_t{-1});
  }
  void* handle_ = nullptr;
};

}  // namespace qv::os

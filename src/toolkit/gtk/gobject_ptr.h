// Owners for GLib memory, GObject references and GLib's other counted types, so that nothing
// in the backend releases anything by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace qv::toolkit::gtk {

/// One strong reference to a GObject. Adopts the reference it is constructed with.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) noexcept : p_(adopted) {}
  GRef(const GRef& other) noexcept : p_(other.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }

  /// Takes a new reference on a borrowed pointer.
  static GRef retain(T* borrowed) noexcept {
    if (borrowed) g_object_ref(borrowed);
    return GRef(borrowed);
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
/// Memory that GLib allocated and the caller must g_free.
template <typename T>
using GUniquePtr = std::unique_ptr<T, GFreeDeleter>;

/// Releases with `Release`, GLib's unref or free function of the type.
template <typename T, void (*Release)(T*)>
struct GReleaser {
  void operator()(T* p) const noexcept { Release(p); }
};

/// One reference to a main loop.
using GMainLoopPtr = std::unique_ptr<GMainLoop, GReleaser<GMainLoop, g_main_loop_unref>>;
/// One reference to a byte buffer.
using GBytesPtr = std::unique_ptr<GBytes, GReleaser<GBytes, g_bytes_unref>>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace qv::toolkit::gtk

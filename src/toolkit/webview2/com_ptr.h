// The one owner of a COM interface pointer in the WebView2 backend: one reference, released
// when the owner goes. Nothing of the backend calls Release by hand.
#pragma once

#include <unknwn.h>

#include <utility>

namespace qv::toolkit::webview2 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  /// Takes a reference the caller owns (an out-parameter's, or a new object's).
  static ComPtr adopt(T* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }
  /// Takes a reference of its own to an object someone else holds (an event's arguments).
  static ComPtr retain(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  /// For an out-parameter: drops what is held and lends the slot.
  T** put() {
    reset();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

/// `object` asked for interface `U` (by its published ID), or null.
template <typename U, typename T>
ComPtr<U> query(const ComPtr<T>& object) {
  ComPtr<U> result;
  if (object) object->QueryInterface(__uuidof(U), reinterpret_cast<void**>(result.put()));
  return result;
}

}  // namespace qv::toolkit::webview2

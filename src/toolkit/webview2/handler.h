// COM objects of the backend's own that the runtime calls: the completion and event handlers
// (one Invoke each), made from a lambda. Their reference count is atomic, since the runtime
// may hold and release them on its own threads; Invoke itself runs on the loop's thread.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "toolkit/webview2/com_ptr.h"

namespace qv::toolkit::webview2 {

/// IUnknown for an object of the program's own that answers to IUnknown and to `Interface`
/// (by its published ID).
template <typename Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

template <typename Interface, typename Invoke>
class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  template <typename F>
  explicit Handler(F&& function) : function_(std::forward<F>(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

/// A handler of interface `Interface` that calls `function` with Invoke's arguments and
/// returns what it returns.
template <typename Interface, typename F>
ComPtr<Interface> make_handler(F&& function) {
  using Signature = decltype(&Interface::Invoke);
  return ComPtr<Interface>::adopt(new Handler<Interface, Signature>(std::forward<F>(function)));
}

}  // namespace qv::toolkit::webview2

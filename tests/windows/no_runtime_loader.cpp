// A WebView2Loader.dll of a computer where the WebView2 runtime cannot start: its entry points
// answer as the real loader does when it finds no runtime installed, or, when
// QV_FAKE_RUNTIME_VERSION names a version, as one whose installed runtime fails to start.
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD kVersionLength = 64;

bool installed(wchar_t (&version)[kVersionLength]) {
  return GetEnvironmentVariableW(L"QV_FAKE_RUNTIME_VERSION", version, kVersionLength) > 0;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  wchar_t version[kVersionLength] = {};
  return installed(version) ? E_FAIL : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* out) {
  wchar_t version[kVersionLength] = {};
  *out = nullptr;
  if (!installed(version)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::size_t bytes = (std::wcslen(version) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, version, bytes);
  return S_OK;
}

#include "toolkit/webview2/loader.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <system_error>

#include "os/wide_win32.h"
#include "toolkit/webview2/com_ptr.h"
#include "toolkit/webview2/handler.h"

namespace qv::toolkit::webview2 {
namespace {

/// The loader's entry points the backend uses, as the SDK declares them: the environment, and
/// the answer to "which runtime is installed?" (the one it would start).
using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using AvailableVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

/// The runtime version the SDK's declarations were published with (its
/// CORE_WEBVIEW_TARGET_PRODUCT_VERSION, read at configure time): the loader picks a runtime
/// compatible with it.
constexpr wchar_t kTargetVersion[] = QV_WEBVIEW2_TARGET_VERSION;

/// A copy of `text` the caller frees with CoTaskMemFree (the runtime's rule for out-strings).
HRESULT out_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
  (*out)[text.size()] = L'\0';
  return S_OK;
}

/// The asset origin's scheme as the runtime registers it: with a host ("loomery://localhost/"),
/// secure like https, and reachable from no other origin.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    return out_string(scheme_, value);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    // Its own pages load their files from it; no other origin may.
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  std::wstring scheme_;
};

/// The environment's options: the runtime's defaults, and the asset origin's scheme. Made by
/// the program, since the loader makes none with custom schemes; the runtime asks it for the
/// second interface by its ID.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit EnvironmentOptions(std::wstring scheme)
      : scheme_(ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
            new SchemeRegistration(std::move(scheme)))) {}
  virtual ~EnvironmentOptions() = default;

  // IUnknown, for both interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, __uuidof(ICoreWebView2EnvironmentOptions))) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, __uuidof(ICoreWebView2EnvironmentOptions4))) {
      *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // ICoreWebView2EnvironmentOptions: the runtime's defaults.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return out_string(L"", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return out_string(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return out_string(kTargetVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  // ICoreWebView2EnvironmentOptions4: the asset origin's scheme.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    auto** array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    array[0] = scheme_.get();
    array[0]->AddRef();
    *count = 1;
    *registrations = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> references_{1};
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
};

}  // namespace

Loader::~Loader() {
  // Kept for the process's life: the runtime's objects live in it.
}

os::Status Loader::load() {
  // The program's folder only: LOAD_LIBRARY_SEARCH_APPLICATION_DIR searches nothing else.
  module_ = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module_ != nullptr) return os::ok_status();
  const DWORD error = GetLastError();
  if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
      error == ERROR_PATH_NOT_FOUND)
    return os::Error{"LoadLibraryExW", static_cast<int>(error), kLoaderMissing};
  return os::Error{"LoadLibraryExW", static_cast<int>(error),
                   std::string("WebView2Loader.dll beside the program does not load: ") +
                       os::describe(os::Error{"LoadLibraryExW", static_cast<int>(error)})};
}

os::Status Loader::create_environment(
    const AppConfig& config,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
  const auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr)
    return os::Error{"GetProcAddress", static_cast<int>(GetLastError()),
                     "WebView2Loader.dll beside the program is not the WebView2 loader"};
  auto folder = user_data_folder(config.identifier);
  if (!folder) return std::move(folder).error();
  const auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      new EnvironmentOptions(os::wide(config.asset_scheme)));
  const HRESULT result = create(nullptr, folder->c_str(), options.get(), completed);
  if (SUCCEEDED(result)) return os::ok_status();
  return os::Error{"CreateCoreWebView2EnvironmentWithOptions", static_cast<int>(result),
                   start_failure(result)};
}

std::optional<std::wstring> Loader::installed_runtime() const {
  const auto available = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
      GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (available == nullptr) return std::nullopt;
  LPWSTR version = nullptr;
  const HRESULT result = available(nullptr, &version);
  std::wstring installed = version != nullptr ? std::wstring(version) : std::wstring();
  CoTaskMemFree(version);
  if (FAILED(result)) installed.clear();
  return installed;
}

std::string Loader::start_failure(HRESULT result) const {
  // The loader's own answer tells a missing runtime from one that is there and fails; a
  // loader that cannot answer leaves it to the error, which is "file not found" for none.
  const std::optional<std::wstring> installed = installed_runtime();
  if (installed ? installed->empty() : result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return kRuntimeMissing;
  const std::string why =
      os::describe(os::Error{"CreateCoreWebView2EnvironmentWithOptions", static_cast<int>(result)});
  if (!installed) return "cannot start the WebView2 runtime: " + why;
  return "the WebView2 runtime " + os::narrow(*installed) +
         " is installed but does not start: " + why;
}

os::Result<std::filesystem::path> user_data_folder(const std::string& identifier) {
  PWSTR local = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  std::filesystem::path folder;
  if (SUCCEEDED(result)) folder = local;
  CoTaskMemFree(local);
  if (FAILED(result))
    return os::Error{"SHGetKnownFolderPath", static_cast<int>(result),
                     "cannot find the local application data folder"};
  // The application's own folder there, and the runtime's files in a folder of their own in
  // it (the runtime fills its user data folder with folders of its own).
  folder /= os::wide(identifier);
  folder /= L"WebView2";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return os::Error{
        "CreateDirectoryW", error.value(),
        "cannot make the folder " + os::narrow(folder.native()) + ": " + error.message()};
  return folder;
}

}  // namespace qv::toolkit::webview2

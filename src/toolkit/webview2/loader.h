// WebView2Loader.dll: found beside the program only, never on the search path (a DLL of that
// name elsewhere, in the working folder say, is not ours to run), and the environment made
// through it with the asset origin's scheme registered and the user data under the local
// application data folder (the default is beside the program, which may be read-only).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "os/result.h"
#include "toolkit/app_config.h"
#include "toolkit/webview2/webview2_sdk.h"

namespace qv::toolkit::webview2 {

/// The words of the fatal start failures, which name what is missing.
inline constexpr char kLoaderMissing[] = "WebView2Loader.dll was not found beside the program";
inline constexpr char kRuntimeMissing[] = "the WebView2 runtime is not installed";
inline constexpr char kViewFailed[] = "the WebView2 runtime cannot make the view of a window";

class Loader {
 public:
  Loader() = default;
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  /// Loads the DLL from the program's folder. Fails with kLoaderMissing when it is not
  /// there, or with the system's words when it is there but will not load.
  os::Status load();
  /// Starts making the environment for `config`; `completed` hears the outcome on the loop.
  /// Fails at once with kRuntimeMissing when no runtime is installed.
  os::Status create_environment(
      const AppConfig& config,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);
  /// Why making the environment failed with `result`, as the fatal line says it: kRuntimeMissing
  /// when the loader finds no runtime, or the runtime's version and the system's words when
  /// one is installed but does not start.
  std::string start_failure(HRESULT result) const;

 private:
  /// The runtime the loader would start (empty: none is installed), or nothing when the
  /// loader cannot tell (it lacks GetAvailableCoreWebView2BrowserVersionString).
  std::optional<std::wstring> installed_runtime() const;

  HMODULE module_ = nullptr;
};

/// %LOCALAPPDATA%\<identifier>\WebView2, made if missing.
os::Result<std::filesystem::path> user_data_folder(const std::string& identifier);

}  // namespace qv::toolkit::webview2

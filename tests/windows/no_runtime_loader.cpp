// A WebView2Loader.dll of a computer without the WebView2 runtime: its one entry point answers
// as the real loader does when it finds no runtime installed.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, void*, void*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// The WebView2 COM interfaces, as Microsoft's SDK declares them (WebView2.h of the NuGet
// package Microsoft.Web.WebView2 that cmake/webview2_sdk.cmake pins), with the little that
// mingw-w64 lacks to compile and use that header. Include this, never WebView2.h itself.
//
// What is ours, and why:
//  - sdk_shim/EventToken.h: WebView2.h includes "EventToken.h"; mingw-w64 ships it as
//    eventtoken.h (a case-sensitive file system finds only that name).
//  - __uuidof for each interface the program and the tests' stand-in runtime ask for by type
//    (below): MIDL's output tags each interface with its ID through MIDL_INTERFACE, which
//    mingw-w64 defines as a plain `struct`; its __uuidof stands on one declaration per type.
//    Each declaration returns the SDK's own IID_ constant: no ID is written here.
//  - The environment's options object (loader.cpp): WebView2EnvironmentOptions.h, the SDK's
//    implementation of it, needs WRL's wrl/implements.h, which mingw-w64 does not have (its
//    WRL stops at wrl/client.h), so that header is not compiled; only its
//    CORE_WEBVIEW_TARGET_PRODUCT_VERSION is read, at configure time.
// Strings returned through LPWSTR* belong to the caller and are freed with CoTaskMemFree.
#pragma once

#include <windows.h>

#include <WebView2.h>

// __uuidof(type) (and __uuidof of a pointer to it) answers IID_<type>, mingw-w64's way.
#define QV_WEBVIEW2_UUIDOF(type)                  \
  extern "C++" {                                  \
  template <>                                     \
  constexpr const GUID& __mingw_uuidof<type>() {  \
    return IID_##type;                            \
  }                                               \
  template <>                                     \
  constexpr const GUID& __mingw_uuidof<type*>() { \
    return IID_##type;                            \
  }                                               \
  }

// The runtime's objects (and their later versions, which the program asks for by ID).
QV_WEBVIEW2_UUIDOF(ICoreWebView2)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_2)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_3)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_4)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_5)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_6)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_7)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_8)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_9)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_10)
QV_WEBVIEW2_UUIDOF(ICoreWebView2_11)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Controller)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Controller2)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Environment)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings2)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings3)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings4)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings5)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Settings6)
QV_WEBVIEW2_UUIDOF(ICoreWebView2Deferral)
QV_WEBVIEW2_UUIDOF(ICoreWebView2HttpResponseHeaders)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebResourceRequest)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebResourceResponse)
// Event arguments.
QV_WEBVIEW2_UUIDOF(ICoreWebView2AcceleratorKeyPressedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NavigationCompletedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NavigationStartingEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NewWindowRequestedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2PermissionRequestedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2PermissionRequestedEventArgs2)
QV_WEBVIEW2_UUIDOF(ICoreWebView2PermissionRequestedEventArgs3)
QV_WEBVIEW2_UUIDOF(ICoreWebView2ProcessFailedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebMessageReceivedEventArgs)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebResourceRequestedEventArgs)
// Objects of the program's own that the runtime calls: the options, their scheme, the
// completion and event handlers.
QV_WEBVIEW2_UUIDOF(ICoreWebView2EnvironmentOptions)
QV_WEBVIEW2_UUIDOF(ICoreWebView2EnvironmentOptions4)
QV_WEBVIEW2_UUIDOF(ICoreWebView2CustomSchemeRegistration)
QV_WEBVIEW2_UUIDOF(ICoreWebView2AcceleratorKeyPressedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2ContextMenuRequestedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2DownloadStartingEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2ExecuteScriptCompletedHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2HistoryChangedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NavigationCompletedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NavigationStartingEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2NewWindowRequestedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2PermissionRequestedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2ProcessFailedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebMessageReceivedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2WebResourceRequestedEventHandler)
QV_WEBVIEW2_UUIDOF(ICoreWebView2ZoomFactorChangedEventHandler)

#undef QV_WEBVIEW2_UUIDOF

// The WebView2 COM interfaces the Windows backend calls and implements, declared by this
// project: no SDK header is available to the build, so each interface the backend (or the test
// stand-in of the runtime) touches is written here in the binary shape the runtime expects.
//
// Facts (interface IDs, method order, parameter types) are those of the WebView2 SDK release
// 1.0.2210.55 (WebView2.idl of the Microsoft.Web.WebView2 NuGet package of that version). Each
// interface ID, and the method order of each interface declared here, was also compared by hand
// with release 1.0.1661.34 of the same file; webview2_slots_test.cpp names the copies read.
//
// How to extend, and why the rules:
//  - A COM call is an index into the object's table of functions. GCC lays out the table in
//    declaration order, counting the bases' entries first (IUnknown's three, then each base
//    interface's). So every interface lists ALL its methods up to the last one used, in the
//    SDK's declaration order (not the reference pages' alphabetical order); a method we do not
//    call stays as a placeholder named `unused<slot>_<published name>` that must never be called.
//  - No virtual destructor (GCC gives it two entries where the runtime's compiler gives one) and
//    no two methods of one name (the runtime's compiler groups overloads together, GCC keeps
//    declaration order): either would put GCC's slots out of step with the published ones.
//  - A later version of an interface (ICoreWebView2_4) derives from the one before, as in the
//    SDK; the runtime answers QueryInterface for it with the interface ID given beside it.
//  - Each method used is listed with its published slot in webview2_slots.h, which a test
//    checks against GCC's actual layout.
// Strings returned through LPWSTR* belong to the caller and are freed with CoTaskMemFree.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <eventtoken.h>

// Enumerations and records, with the SDK's values. All enumerations are 32-bit, as in the SDK.

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  // As a filter for AddWebResourceRequestedFilter this value matches requests of every kind, where
  // the others narrow the filter to one kind. A handler learns the kind of the request it was
  // given from get_ResourceContext.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  // XMLHttpRequest and fetch() are separate kinds, so a filter or a comparison meant for a page's
  // data requests must name both 7 and 8 (or use ALL); a filter for one is not raised for the
  // other.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// The kind decides what is left to work with. After BROWSER_PROCESS_EXITED the views of that
// browser process are closed and must be created again; after RENDER_PROCESS_EXITED the view
// itself survives and can be reloaded. A frame's renderer (3) takes down only the frames it drew,
// and the runtime replaces a lost GPU process (6) by itself.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// The enumeration has a fixed 32-bit underlying type, so a variable of it can hold any int,
// including a kind without a name in this list. Code that switches over the kind needs a default
// branch for such a value, and for UNKNOWN_PERMISSION.
enum COREWEBVIEW2_PERMISSION_KIND : int {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
  COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS = 7,
  COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE = 8,
  COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY = 9,
  COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS = 10,
  COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11,
  COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT = 12,
};

// DEFAULT leaves the decision to the runtime, which normally means asking the user; a handler that
// returns without calling put_State has therefore neither granted nor refused the permission.
// Refusing without a prompt takes an explicit DENY (2).
enum COREWEBVIEW2_PERMISSION_STATE : int {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Why a navigation failed.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int {
  // Zero is also what a cleared variable holds, so this value alone does not show that a
  // navigation failed. get_IsSuccess decides that, and the status is the reason to read once it
  // has answered FALSE.
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  // The navigation was given up rather than broken by the network or the server. Code that shows
  // an error for failed navigations has a reason to tell this one apart from, say, CANNOT_CONNECT
  // (12).
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};

// Tells the page where focus comes from, so it can choose the element that receives it: NEXT
// enters as Tab would, at the first tab stop, PREVIOUS as Shift+Tab would, at the last.
// PROGRAMMATIC gives the view focus without such a direction.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The four values mirror WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN and WM_SYSKEYUP. Keys pressed with
// Alt held, and F10, arrive as system keys: Alt+Left is SYSTEM_KEY_DOWN (2), so code that tests
// for KEY_DOWN (0) alone misses it.
enum COREWEBVIEW2_KEY_EVENT_KIND : int {
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

// An interrupted download has stopped without finishing, by an error or by a cancel, so a
// StateChanged handler must tell 1 from 2 before it treats the file as whole.
enum COREWEBVIEW2_DOWNLOAD_STATE : int {
  COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
  COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
  COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};

// The kind says how to treat the item: only SUBMENU (4) has items below it, reached with
// get_Children, and SEPARATOR (3) is a line without a command of its own.
enum COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND : int {
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND = 0,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX = 1,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_RADIO = 2,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR = 3,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU = 4,
};

// The key message's LPARAM, taken apart.
struct COREWEBVIEW2_PHYSICAL_KEY_STATUS {
  // Bits 0 to 15 of the LPARAM. Six 32-bit fields make the record 24 bytes, which the runtime
  // fills in the caller's memory, so neither their order nor their widths may change.
  UINT32 RepeatCount;
  // Bits 16 to 23 of the LPARAM. For example 0x001E0001 gives RepeatCount 1 and ScanCode 0x1E,
  // with the four flags below all FALSE.
  UINT32 ScanCode;
  // Bit 24: tells apart keys that share a scan code. 0x001D0001 is the left Ctrl key and
  // 0x011D0001 the right one, both with ScanCode 0x1D.
  BOOL IsExtendedKey;
  // Bit 29: Alt was held during the key event. "Menu" is the Win32 name for the Alt key.
  BOOL IsMenuKeyDown;
  // Bit 30: the key was down before this message. On a key-down event TRUE therefore means
  // auto-repeat, which a shortcut that should act once per press can use to ignore the repeats.
  BOOL WasKeyDown;
  // Bit 31: 0 for a press and 1 for a release. A release also has WasKeyDown set, since the key
  // was down until then.
  BOOL IsKeyReleased;
};

// Alpha first; WebView2 accepts only A = 0 or 255.
struct COREWEBVIEW2_COLOR {
  // The bytes are in the order A, R, G, B, unlike a Win32 COLORREF (0x00BBGGRR), so a COLORREF
  // must be taken apart and not copied over. Opaque red is {255, 255, 0, 0}, while {0, 0, 0, 0} is
  // fully transparent.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// Every interface, declared ahead so that any may name any other.
struct ICoreWebView2;
// The numbered versions form one chain, each deriving from the version before it. A pointer to
// ICoreWebView2_11 can therefore be used as any earlier version, but going the other way takes a
// QueryInterface, which an older runtime may refuse.
struct ICoreWebView2_2;
struct ICoreWebView2_3;
struct ICoreWebView2_4;
struct ICoreWebView2_5;
struct ICoreWebView2_6;
struct ICoreWebView2_7;
struct ICoreWebView2_8;
struct ICoreWebView2_9;
struct ICoreWebView2_10;
struct ICoreWebView2_11;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller2;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2EnvironmentOptions4;
struct ICoreWebView2CustomSchemeRegistration;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Settings3;
struct ICoreWebView2Settings4;
struct ICoreWebView2Settings5;
struct ICoreWebView2Settings6;
struct ICoreWebView2Deferral;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContextMenuItemCollection;
struct ICoreWebView2ContextMenuItem;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2StateChangedEventHandler;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;

// The view: navigation, scripts, messages and events of one page. Later versions add to it;
// the runtime's object answers QueryInterface for each.
struct ICoreWebView2 : public IUnknown {
  // Slot 3, the first after QueryInterface, AddRef and Release (0 to 2). As with every interface
  // pointer handed out through a double pointer in COM, the result carries a reference that the
  // caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Success means that the navigation was accepted, not that the page loaded; the outcome arrives
  // later through NavigationCompleted. The URI must be complete, with its scheme.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // A placeholder keeps the slots below it in place. Without this line add_NavigationStarting
  // would move from slot 7 to 6, and a call to it would run the runtime's NavigateToString with a
  // handler where a string is expected. To put a placeholder to use, give it its published name
  // and full parameter list on the same spot.
  virtual HRESULT STDMETHODCALLTYPE unused6_NavigateToString() = 0;
  // The runtime takes its own reference to the handler, so the caller may release its one after
  // registering. The token identifies the registration to the matching remove_ method; those
  // methods are all placeholders in this header, so a handler stays registered until its source
  // object closes or goes away.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused8_remove_NavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9_add_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_remove_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11_add_SourceChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused12_remove_SourceChanged() = 0;
  // Raised when the list of visited pages changes. The event brings no data with it, so a handler
  // asks the view again with get_CanGoBack and get_CanGoForward.
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(
      ICoreWebView2HistoryChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused14_remove_HistoryChanged() = 0;
  // Raised for failed navigations as well as successful ones, so the handler has to ask
  // get_IsSuccess. Its navigation ID matches the one NavigationStarting gave.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused16_remove_NavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused17_add_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused18_remove_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused19_add_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused20_remove_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused21_add_ScriptDialogOpening() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused22_remove_ScriptDialogOpening() = 0;
  // Raised when page content asks for something that needs permission, before the user is
  // prompted. The handler answers by calling put_State on the arguments.
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused24_remove_PermissionRequested() = 0;
  // Covers processes beyond the page's own renderer, so a handler has to read the kind first: not
  // each failure means that the page is gone.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused26_remove_ProcessFailed() = 0;
  // The script runs in every document created later, frames included, before the page's own
  // scripts. It does not touch the document already loaded, and it is in force only once the
  // handler has been called. A page that relies on it must therefore be navigated to after that
  // completion.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
      = 0;
  virtual HRESULT STDMETHODCALLTYPE unused28_RemoveScriptToExecuteOnDocumentCreated() = 0;
  // Runs in the document loaded at this moment and returns before the result is known. The handler
  // gets the result as JSON text: 1 + 2 arrives as the one character 3, while the string 'a'
  // arrives with its double quotes, as "a". A script without a value gives null.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(
      LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused30_CapturePreview() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text must be valid JSON, or the call fails; a plain string has to be quoted and escaped
  // first, so hello is sent as "hello" with the quotes. The page receives the parsed value in its
  // message event. Messages must be enabled in the settings for this to work.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused33_PostWebMessageAsString() = 0;
  // The way back from the page: raised when a script calls window.chrome.webview.postMessage. It
  // depends on the same setting as PostWebMessageAsJson.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused35_remove_WebMessageReceived() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused36_CallDevToolsProtocolMethod() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused37_get_BrowserProcessId() = 0;
  // BOOL is a 32-bit int in Win32. The out variable must be declared as BOOL: the runtime writes
  // four bytes, and a C++ bool has room for one.
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused42_GetDevToolsProtocolEventReceiver() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Raised when a page asks for another window, through window.open or a link with a new target.
  // If the handler does not mark the event handled, the runtime opens a window of its own.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused45_remove_NewWindowRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused46_add_DocumentTitleChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused47_remove_DocumentTitleChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused48_get_DocumentTitle() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused49_AddHostObjectToScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused50_RemoveHostObjectFromScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused51_OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused52_add_ContainsFullScreenElementChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused53_remove_ContainsFullScreenElementChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused54_get_ContainsFullScreenElement() = 0;
  // Registering this handler alone brings no events: it is raised for requests that match a filter
  // added with AddWebResourceRequestedFilter, so both calls are needed before the first navigation
  // that is to be answered.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused56_remove_WebResourceRequested() = 0;
  // In the URI an asterisk stands for any run of characters and a question mark for one character,
  // and a request must match both the pattern and the kind. Several filters can be added; a
  // request matching one of them is enough to raise the event.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused58_RemoveWebResourceRequestedFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused59_add_WindowCloseRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused60_remove_WindowCloseRequested() = 0;
};
// Ties the interface ID to the type, so that __uuidof can find it at compile time. The macro
// specializes a template of the global namespace, which is why it stands at global scope and after
// the struct. A wrong digit still compiles, but QueryInterface would then ask for an interface the
// object does not know.
__CRT_UUID_DECL(ICoreWebView2,
                0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)

struct ICoreWebView2_2 : public ICoreWebView2 {
  // The numbering goes on from the base: ICoreWebView2 ends at slot 60, so this interface's first
  // method is slot 61. A method added to or dropped from the base would shift this interface and
  // all the later versions.
  virtual HRESULT STDMETHODCALLTYPE unused61_add_WebResourceResponseReceived() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused62_remove_WebResourceResponseReceived() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused63_NavigateWithWebResourceRequest() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused64_add_DOMContentLoaded() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused65_remove_DOMContentLoaded() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused66_get_CookieManager() = 0;
  // Slot 67, after the 61 entries of the base and six placeholders. It leads from a view back to
  // the environment that made it, which is what creates the responses for requests. The caller
  // gets a reference to release.
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};
__CRT_UUID_DECL(ICoreWebView2_2,
                0x9e8f0cf8, 0xe670, 0x4b5e, 0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c)

struct ICoreWebView2_3 : public ICoreWebView2_2 {
  // No method of this version is called, but its five slots (68 to 72) must be counted for
  // ICoreWebView2_4 to begin at 73.
  virtual HRESULT STDMETHODCALLTYPE unused68_TrySuspend() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused69_Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused70_get_IsSuspended() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused71_SetVirtualHostNameToFolderMapping() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused72_ClearVirtualHostNameToFolderMapping() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_3,
                0xa0d6df20, 0x3b92, 0x416d, 0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57)

struct ICoreWebView2_4 : public ICoreWebView2_3 {
  virtual HRESULT STDMETHODCALLTYPE unused73_add_FrameCreated() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused74_remove_FrameCreated() = 0;
  // Slot 75. Since downloads first appear in this version, the caller must reach it by
  // QueryInterface from the base view and be ready for E_NOINTERFACE from an older runtime, in
  // which case there is no such event to register for.
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
      ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused76_remove_DownloadStarting() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_4,
                0x20d02d59, 0x6df2, 0x42dc, 0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02)

struct ICoreWebView2_5 : public ICoreWebView2_4 {
  // The versions from here to ICoreWebView2_10 are made of placeholders only and serve as links of
  // the chain. Together they hold 22 slots (77 to 98): if ICoreWebView2_11 derived straight from
  // ICoreWebView2_4, its add_ContextMenuRequested would be called at slot 78 instead of 100.
  virtual HRESULT STDMETHODCALLTYPE unused77_add_ClientCertificateRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused78_remove_ClientCertificateRequested() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_5,
                0xbedb11b8, 0xd63c, 0x11eb, 0xb8, 0xbc, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03)

struct ICoreWebView2_6 : public ICoreWebView2_5 {
  virtual HRESULT STDMETHODCALLTYPE unused79_OpenTaskManagerWindow() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_6,
                0x499aadac, 0xd92c, 0x4589, 0x8a, 0x75, 0x11, 0x1b, 0xfc, 0x16, 0x77, 0x95)

struct ICoreWebView2_7 : public ICoreWebView2_6 {
  virtual HRESULT STDMETHODCALLTYPE unused80_PrintToPdf() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_7,
                0x79c24d83, 0x09a3, 0x45ae, 0x94, 0x18, 0x48, 0x7f, 0x32, 0xa5, 0x87, 0x40)

struct ICoreWebView2_8 : public ICoreWebView2_7 {
  // Seven slots, 81 to 87. A property with change notice takes four entries in the published order
  // (add, remove, get, put), and a read-only one three, so the two groups here differ in length.
  virtual HRESULT STDMETHODCALLTYPE unused81_add_IsMutedChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused82_remove_IsMutedChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused83_get_IsMuted() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused84_put_IsMuted() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused85_add_IsDocumentPlayingAudioChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused86_remove_IsDocumentPlayingAudioChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused87_get_IsDocumentPlayingAudio() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_8,
                0xe9632730, 0x6e1e, 0x43ab, 0xb7, 0xb8, 0x7b, 0x2c, 0x9e, 0x62, 0xe0, 0x94)

struct ICoreWebView2_9 : public ICoreWebView2_8 {
  // Nine slots, 88 to 96, which bring the next version to 97.
  virtual HRESULT STDMETHODCALLTYPE unused88_add_IsDefaultDownloadDialogOpenChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused89_remove_IsDefaultDownloadDialogOpenChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused90_get_IsDefaultDownloadDialogOpen() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused91_OpenDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused92_CloseDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused93_get_DefaultDownloadDialogCornerAlignment() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused94_put_DefaultDownloadDialogCornerAlignment() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused95_get_DefaultDownloadDialogMargin() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused96_put_DefaultDownloadDialogMargin() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_9,
                0x4d7b2eab, 0x9fdc, 0x468d, 0xb9, 0x98, 0xa9, 0x26, 0x0b, 0x5e, 0xd6, 0x51)

struct ICoreWebView2_10 : public ICoreWebView2_9 {
  virtual HRESULT STDMETHODCALLTYPE unused97_add_BasicAuthenticationRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused98_remove_BasicAuthenticationRequested() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_10,
                0xb1690564, 0x6f5a, 0x4983, 0x8e, 0x48, 0x31, 0xd1, 0x14, 0x3f, 0xec, 0xdb)

struct ICoreWebView2_11 : public ICoreWebView2_10 {
  virtual HRESULT STDMETHODCALLTYPE unused99_CallDevToolsProtocolMethodForSession() = 0;
  // Slot 100. Raised before the menu is shown, with the items the runtime is about to offer, so a
  // handler can still change that list or suppress the menu.
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused101_remove_ContextMenuRequested() = 0;
};
__CRT_UUID_DECL(ICoreWebView2_11,
                0x0be78e56, 0xc193, 0x4051, 0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb)

// The controller: the view's child window (visibility, bounds, zoom, focus, keys).
struct ICoreWebView2Controller : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
  // Hiding the parent window does not tell the view that it is hidden. Passing FALSE when the
  // window is minimized or hidden lets the runtime stop drawing, and TRUE must follow when the
  // window comes back, or the area stays empty.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is in the client coordinates of the parent window, so what GetClientRect returns
  // fits as it is: {0, 0, 800, 600} fills a client area of 800 by 600. The view does not follow
  // its parent by itself, so each resize needs this call. RECT is passed by value, as published; a
  // pointer parameter would change the signature.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
  // A factor and not a percentage: 1.0 is 100 % and 1.5 is 150 %.
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
  // Raised for changes made by the user and also for those made through put_ZoomFactor. A handler
  // that sets the zoom itself has to stop once the value is the one it wants, or it would keep
  // triggering itself.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
      ICoreWebView2ZoomFactorChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_remove_ZoomFactorChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11_SetBoundsAndZoomFactor() = 0;
  // Giving focus to the parent window does not put the keyboard into the page. The parent calls
  // this when it receives focus itself, for instance on WM_SETFOCUS.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused13_add_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused14_remove_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused15_add_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused16_remove_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused17_add_LostFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused18_remove_LostFocus() = 0;
  // While the page has focus, key messages go to the runtime's windows and not to the program's
  // message loop. This event is how the program still sees shortcuts, such as combinations with
  // Ctrl or Alt and function keys; ordinary typing does not raise it.
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused20_remove_AcceleratorKeyPressed() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused21_get_ParentWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused22_put_ParentWindow() = 0;
  // A child window gets no message when its top-level window moves. This call, made on WM_MOVE and
  // WM_MOVING, lets the runtime place its popups, such as the list of a select element, at the new
  // position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Ends the view and makes the runtime let go of the event handlers registered with it. That
  // breaks the reference cycle which arises when a handler holds the window and the window holds
  // the controller. Calls on the view fail afterwards, so this belongs at the end of a window's
  // life.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The step from the controller to the view it hosts. It hands out the first version of the
  // interface; later ones are then asked for with QueryInterface. The caller owns the reference.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller,
                0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f)

struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE unused26_get_DefaultBackgroundColor() = 0;
  // Slot 27, since the first controller interface ends at 25. The four-byte record is passed by
  // value. This is the color seen before a page has painted and behind a page without a background
  // of its own, so setting it ahead of the first navigation avoids a flash of another color.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(
      COREWEBVIEW2_COLOR backgroundColor) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Controller2,
                0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab)

// The environment (one browser process) and the options object the program passes to the
// loader: the program implements ICoreWebView2EnvironmentOptions, ...Options4 and
// ICoreWebView2CustomSchemeRegistration itself, and the runtime calls every method of them.
struct ICoreWebView2Environment : public IUnknown {
  // The middle of the start-up chain: the loader's export delivers the environment to one handler,
  // this call delivers a controller to another, and get_CoreWebView2 then gives the view. It
  // returns before the controller exists, so nothing may rely on the view until the handler has
  // run. The parent window must exist by now, as the view becomes its child.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds an answer for WebResourceRequested, to be handed over with put_Response. The headers
  // are one string with a line break between entries, as in "Content-Type:
  // text/html\r\nCache-Control: no-store". The runtime reads the content from the stream's current
  // position, so a stream that was just written has to be rewound first.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  // Available once an environment exists, which is when the backend's runtime_version_ can be
  // filled. The backend keeps a copy of the text under its own lock, since other threads ask for
  // the version while the COM object belongs to the thread that made it.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_add_NewBrowserVersionAvailable() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_remove_NewBrowserVersionAvailable() = 0;
};
__CRT_UUID_DECL(ICoreWebView2Environment,
                0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)

struct ICoreWebView2EnvironmentOptions : public IUnknown {
  // In this interface the program is the callee and the runtime the caller, so ownership of
  // strings turns round: each getter must give out a fresh copy made with CoTaskMemAlloc, because
  // the runtime frees it. Returning a literal or a pointer to a member would have the runtime free
  // memory that was not allocated for it.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  // The string belongs to the caller and need not outlive the call, so an implementation that
  // keeps the value has to copy it.
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // The oldest runtime the program can work with, as a version string of four numbers separated by
  // dots. Environment creation fails if the runtime found is older.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions,
                0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5)

struct ICoreWebView2EnvironmentOptions4 : public IUnknown {
  // Derived straight from IUnknown and not from ICoreWebView2EnvironmentOptions, so its slots
  // start again at 3. The options object must answer QueryInterface for both IDs, and its
  // QueryInterface must return the pointer of the matching base, because each has a table of its
  // own. Without an answer for this one the custom schemes are not registered.
  virtual HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** schemeRegistrations) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** schemeRegistrations) = 0;
};
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions4,
                0xac52d13f, 0x0d38, 0x475a, 0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e)

struct ICoreWebView2CustomSchemeRegistration : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* schemeName) = 0;
  // TRUE has pages of the scheme treated as a secure context, as with https. Web features that
  // require such a context are withheld from them otherwise.
  virtual HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* treatAsSecure) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) = 0;
  // Two levels of allocation: the array and each string in it come from CoTaskMemAlloc and are
  // freed by the runtime. The list names the origins that may send requests to the scheme; the
  // scheme's own pages need no entry.
  virtual HRESULT STDMETHODCALLTYPE GetAllowedOrigins(
      UINT32* allowedOriginsCount, LPWSTR** allowedOrigins) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllowedOrigins(
      UINT32 allowedOriginsCount, LPCWSTR* allowedOrigins) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* hasAuthorityComponent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL hasAuthorityComponent) = 0;
};
__CRT_UUID_DECL(ICoreWebView2CustomSchemeRegistration,
                0xd60ac92c, 0x37a6, 0x4b26, 0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb)

// The view's settings.
struct ICoreWebView2Settings : public IUnknown {
  // The getters of this interface are placeholders while the setters are in use. Each pair takes
  // two slots, getter first, so put_IsScriptEnabled is slot 4 and the last setter,
  // put_IsBuiltInErrorPageEnabled, slot 20.
  virtual HRESULT STDMETHODCALLTYPE unused3_get_IsScriptEnabled() = 0;
  // Stops the page's own scripts from the next navigation on. ExecuteScript works regardless of
  // it.
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused5_get_IsWebMessageEnabled() = 0;
  // Governs both directions, PostWebMessageAsJson and WebMessageReceived. Like the other settings,
  // it takes effect with the next navigation, so settings belong before the first Navigate.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_get_AreDefaultScriptDialogsEnabled() = 0;
  // FALSE keeps alert, confirm, prompt and beforeunload from showing the runtime's own dialogs.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(
      BOOL areDefaultScriptDialogsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9_get_IsStatusBarEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11_get_AreDevToolsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused13_get_AreDefaultContextMenusEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused15_get_AreHostObjectsAllowed() = 0;
  // Concerns objects offered to scripts through AddHostObjectToScript, which is a placeholder in
  // this header (slot 49), and is independent of web messages.
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused17_get_IsZoomControlEnabled() = 0;
  // Affects the user's zooming with Ctrl and the plus or minus key or the mouse wheel. The
  // program's own put_ZoomFactor still works when this is FALSE, and pinching has a separate
  // setting in ICoreWebView2Settings5.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused19_get_IsBuiltInErrorPageEnabled() = 0;
  // With FALSE a failed navigation leaves a blank page instead of the runtime's explanation, so
  // the program has to tell the user itself, from NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings,
                0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)

struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
  virtual HRESULT STDMETHODCALLTYPE unused21_get_UserAgent() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused22_put_UserAgent() = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings2,
                0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a)

struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
  virtual HRESULT STDMETHODCALLTYPE unused23_get_AreBrowserAcceleratorKeysEnabled() = 0;
  // Slot 24. FALSE turns off the browser's shortcuts, such as F5, Ctrl+F and Ctrl+P, but leaves
  // text editing keys like Ctrl+C alone. AcceleratorKeyPressed is still raised, so the program can
  // give these keys a meaning of its own.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(
      BOOL areBrowserAcceleratorKeysEnabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings3,
                0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba)

struct ICoreWebView2Settings4 : public ICoreWebView2Settings3 {
  // Four placeholders, slots 25 to 28, which bring put_IsPinchZoomEnabled in the next version to
  // slot 30.
  virtual HRESULT STDMETHODCALLTYPE unused25_get_IsPasswordAutosaveEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused26_put_IsPasswordAutosaveEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused27_get_IsGeneralAutofillEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused28_put_IsGeneralAutofillEnabled() = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings4,
                0xcb56846c, 0x4168, 0x4d53, 0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2)

struct ICoreWebView2Settings5 : public ICoreWebView2Settings4 {
  virtual HRESULT STDMETHODCALLTYPE unused29_get_IsPinchZoomEnabled() = 0;
  // Pinching scales the picture of the page without a new layout and does not change
  // get_ZoomFactor, which is why it has a switch of its own.
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings5,
                0x183e7052, 0x1d03, 0x43a0, 0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39)

struct ICoreWebView2Settings6 : public ICoreWebView2Settings5 {
  virtual HRESULT STDMETHODCALLTYPE unused31_get_IsSwipeNavigationEnabled() = 0;
  // Slot 32. Swiping sideways on a touch device otherwise goes back or forward in the history
  // without any call from the program.
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL enabled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2Settings6,
                0x11cb3acd, 0x9bc8, 0x43b8, 0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87)

// Event arguments and the objects they hand out, implemented by the runtime.
struct ICoreWebView2Deferral : public IUnknown {
  // Until this is called the event it was taken from stays open and the page waits. A handler that
  // takes a deferral must reach this call on its error paths too.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};
__CRT_UUID_DECL(ICoreWebView2Deferral,
                0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0)

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  // A redirect raises NavigationStarting again, with the new address. A decision based on the
  // address therefore has to be made each time and not just for the first event of a navigation.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_get_RequestHeaders() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Must be called before the handler returns, since these arguments offer no deferral: a question
  // that needs time can be settled by canceling now and navigating again later. Canceling leaves
  // the current page in place.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Ties together the events of one navigation, including its redirects. When a new navigation
  // replaces a running one, comparing IDs shows that a late NavigationCompleted belongs to the old
  // one.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventArgs,
                0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)

struct ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(
      COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;
  // The same number get_NavigationId gave in NavigationStarting, so the end of a navigation can be
  // matched to its start.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventArgs,
                0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1)

struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  // Gives a null pointer as long as no response has been set, so the result must be tested before
  // use.
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // If the handler sets no response the request goes on as usual, to the network or to the
  // scheme's own handling. An answer for an unknown address thus has to be set explicitly, for
  // instance one with status 404.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // Needed when the response is not ready at the time the handler returns. The arguments must then
  // be kept with a reference until put_Response and the deferral's Complete have been called, in
  // this order.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs,
                0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)

struct ICoreWebView2WebResourceRequest : public IUnknown {
  // The full address as the runtime sends it, with percent escapes and any query, so a table
  // lookup has to deal with both first: /a%20b.html?x=1 is not the key "/a b.html".
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused4_put_Uri() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_put_Method() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_get_Content() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused8_put_Content() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9_get_Headers() = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequest,
                0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5)

struct ICoreWebView2WebResourceResponse : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceResponse,
                0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9)

struct ICoreWebView2HttpResponseHeaders : public IUnknown {
  // Appends to the headers rather than replacing one of the same name, so calling it twice with
  // one name leaves two entries.
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_GetHeaders() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_GetIterator() = 0;
};
__CRT_UUID_DECL(ICoreWebView2HttpResponseHeaders,
                0x03c5ff5a, 0x9b45, 0x4a88, 0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c)

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  // The address of the document that sent the message. Since a view may have moved on to another
  // page, it should be read from the arguments and not from the view's get_Source.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Works for every message, whatever its type: a posted object {a: 1} gives {"a":1}, and a posted
  // string hi gives "hi" with its quotes.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
  // Gives a posted string without JSON quotes, and fails if the page posted anything but a string.
  // That failure is an ordinary outcome, so the HRESULT has to be tested before the pointer is
  // used.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventArgs,
                0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)

struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused4_put_NewWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused5_get_NewWindow() = 0;
  // TRUE without a window supplied through the placeholder at slot 4 means that no window opens. A
  // program that shows the address elsewhere sets it and takes the address from get_Uri.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // FALSE when a script opened the window without a click or key press behind it, which lets a
  // handler treat unasked popups differently.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9_GetDeferral() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_get_WindowFeatures() = 0;
};
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs,
                0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)

struct ICoreWebView2ProcessFailedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(
      COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventArgs,
                0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca)

struct ICoreWebView2PermissionRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // One event asks for one kind, so a page that wants camera and microphone may lead to more than
  // one answer.
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(
      COREWEBVIEW2_PERMISSION_KIND* permissionKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;
  // The answer has to be set before the handler returns, as the deferral method below is a
  // placeholder.
  virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused8_GetDeferral() = 0;
};
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventArgs,
                0x973ae2ef, 0xff18, 0x4894, 0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10)

struct ICoreWebView2AcceleratorKeyPressedEventArgs : public IUnknown {
  // To be read first: the event is raised for releases too, so a shortcut that does not check for
  // one of the two key-down kinds would act twice per press.
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* keyEventKind) = 0;
  // A Win32 virtual key code such as VK_F5. It carries no modifiers, so the state of Ctrl and
  // Shift has to be asked separately, with GetKeyState.
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* virtualKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(
      COREWEBVIEW2_PHYSICAL_KEY_STATUS* physicalKeyStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE keeps the key from the page and from the browser's own shortcuts. The runtime waits for
  // the handler to return before it goes on, so long work belongs after the event, posted to the
  // message loop.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};
__CRT_UUID_DECL(ICoreWebView2AcceleratorKeyPressedEventArgs,
                0x9f760f8a, 0xfb79, 0x42be, 0x99, 0x90, 0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7)

struct ICoreWebView2DownloadStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(
      ICoreWebView2DownloadOperation** downloadOperation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Stops the download before it starts, without the download dialog. For one that is already
  // running there is Cancel on the download operation.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* resultFilePath) = 0;
  // Expects a full path including the file name; a folder alone is not enough. To ask the user for
  // a place, take a deferral first, as the path counts when the event ends.
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR resultFilePath) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE hides the runtime's download dialog while the download itself goes on, so the program
  // then has to report progress or the end itself. This is separate from put_Cancel.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventArgs,
                0xe99bbe21, 0x43e9, 0x4544, 0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60)

struct ICoreWebView2DownloadOperation : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE unused3_add_BytesReceivedChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused4_remove_BytesReceivedChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused5_add_EstimatedEndTimeChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_remove_EstimatedEndTimeChanged() = 0;
  // Raised when the state changes, which get_State then tells; the event brings no data of its
  // own. A download can outlast the DownloadStarting event, so whoever follows it keeps a
  // reference to the operation.
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(
      ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused8_remove_StateChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_get_ContentDisposition() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11_get_MimeType() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused12_get_TotalBytesToReceive() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused13_get_BytesReceived() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused14_get_EstimatedEndTime() = 0;
  // The path actually used, which may differ from the one proposed, for instance when the name was
  // already taken.
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* resultFilePath) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* downloadState) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused17_get_InterruptReason() = 0;
  // Slot 18. The download ends in the state INTERRUPTED, the same one an error leads to, so a
  // program that cancels has to remember that it did if it wants to tell the two apart.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused19_Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused20_Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused21_get_CanResume() = 0;
};
__CRT_UUID_DECL(ICoreWebView2DownloadOperation,
                0x3d6b6cf2, 0xafe1, 0x44c7, 0xa9, 0x95, 0xc6, 0x51, 0x17, 0x71, 0x43, 0x36)

struct ICoreWebView2ContextMenuRequestedEventArgs : public IUnknown {
  // A live list: removing an entry from it changes the menu the user is about to see.
  virtual HRESULT STDMETHODCALLTYPE get_MenuItems(
      ICoreWebView2ContextMenuItemCollection** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused4_get_ContextMenuTarget() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused5_get_Location() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_put_SelectedCommandId() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_get_SelectedCommandId() = 0;
  // TRUE suppresses the runtime's menu altogether. To show the menu with fewer entries, leave this
  // alone and edit the collection.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_GetDeferral() = 0;
};
__CRT_UUID_DECL(ICoreWebView2ContextMenuRequestedEventArgs,
                0xa1d309ee, 0xc03f, 0x11eb, 0x85, 0x29, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03)

struct ICoreWebView2ContextMenuItemCollection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) = 0;
  // Valid indices run from 0 to the count less 1. The item comes with a reference for the caller
  // to release, also for each item merely looked at in a loop.
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(
      UINT32 index, ICoreWebView2ContextMenuItem** value) = 0;
  // Later entries move down by one. In a list of three, removing index 1 makes the old index 2 the
  // new 1, so a loop counting upward would skip it; walking from the last index to 0 avoids that.
  virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_InsertValueAtIndex() = 0;
};
__CRT_UUID_DECL(ICoreWebView2ContextMenuItemCollection,
                0xf562a2f5, 0xc415, 0x45cf, 0xb9, 0x09, 0xd4, 0xb7, 0xc1, 0xe2, 0x76, 0xd3)

struct ICoreWebView2ContextMenuItem : public IUnknown {
  // An internal name that does not depend on the user's language, unlike the label in the next
  // slot, so comparisons should use this one.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused4_get_Label() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused6_get_ShortcutKeyDescription() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused7_get_Icon() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused9_put_IsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused10_get_IsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused11_put_IsChecked() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused12_get_IsChecked() = 0;
  // Gives a collection for an item of kind SUBMENU and a null pointer for the others, so the kind
  // or the pointer must be tested before going down a level.
  virtual HRESULT STDMETHODCALLTYPE get_Children(
      ICoreWebView2ContextMenuItemCollection** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused14_add_CustomItemSelected() = 0;
  virtual HRESULT STDMETHODCALLTYPE unused15_remove_CustomItemSelected() = 0;
};
__CRT_UUID_DECL(ICoreWebView2ContextMenuItem,
                0x7aed49e3, 0xa93f, 0x497a, 0x81, 0x1c, 0x74, 0x9c, 0x6b, 0x6b, 0x6c, 0x65)

// Completion and event handlers, implemented by the program; the runtime calls Invoke on the
// thread that registered them.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  // On failure the environment is null, so errorCode comes first. The pointer is lent for the
  // duration of the call: it must be stored in an owning pointer, which adds a reference, to
  // outlive it. WebView2Backend::environment_made takes the same two values.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) = 0;
};
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  // Arrives some time after the request, when the window that asked may already be closed. A
  // handler therefore checks with WebView2Backend::has_window before it touches the window, and
  // the controller has to be stored with a reference or it is lost.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      HRESULT errorCode, ICoreWebView2Controller* createdController) = 0;
};
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  // The arguments describe this one event and are lent for the call; what is needed afterwards
  // must be copied out before returning.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler,
                0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)

struct ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventHandler,
                0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c)

struct ICoreWebView2HistoryChangedEventHandler : public IUnknown {
  // args is a bare IUnknown because the event has nothing to say beyond having happened; the state
  // is read from sender.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2HistoryChangedEventHandler,
                0xc79a420c, 0xefd9, 0x4058, 0x92, 0x95, 0x3e, 0x8b, 0x4b, 0xca, 0xb6, 0x45)

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
  // Called once per matching request, also for pictures, scripts and styles of a page, so slow
  // work here delays the page as a whole. WebView2Backend::serve_asset takes the arguments in the
  // form given here.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler,
                0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler,
                0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler,
                0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)

struct ICoreWebView2ProcessFailedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ProcessFailedEventHandler,
                0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)

struct ICoreWebView2PermissionRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2PermissionRequestedEventHandler,
                0x15e1c6a3, 0xc72a, 0x4df3, 0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd)

struct ICoreWebView2AcceleratorKeyPressedEventHandler : public IUnknown {
  // The sender is the controller and not the view, as the event is registered there; the same
  // holds for ZoomFactorChanged below.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2AcceleratorKeyPressedEventHandler,
                0xb29c7e28, 0xfa79, 0x41a8, 0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2)

struct ICoreWebView2ZoomFactorChangedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ZoomFactorChangedEventHandler,
                0xb52d71d6, 0xc4df, 0x4543, 0xa9, 0x0c, 0x64, 0xa3, 0xe6, 0x0f, 0x38, 0xcb)

struct ICoreWebView2DownloadStartingEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventHandler,
                0xefedc989, 0xc396, 0x41ca, 0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24)

struct ICoreWebView2StateChangedEventHandler : public IUnknown {
  // The sender is the download operation itself, so one handler class can serve several downloads
  // and read state and path from the sender.
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2DownloadOperation* sender, IUnknown* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2StateChangedEventHandler,
                0x81336594, 0x7ede, 0x4ba9, 0xbf, 0x71, 0xac, 0xf0, 0xa9, 0x5b, 0x58, 0xdd)

struct ICoreWebView2ContextMenuRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(
      ICoreWebView2* sender, ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ContextMenuRequestedEventHandler,
                0x04d3fe1d, 0xab87, 0x42fb, 0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c)

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
  // The id names the added script to RemoveScriptToExecuteOnDocumentCreated, a placeholder here.
  // Until this call comes without an error, a new page may still load without the script.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};
__CRT_UUID_DECL(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)

struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
  // errorCode tells whether the script could be run, not whether it succeeded: an exception thrown
  // in the script still arrives as success, with null as the result. The text is lent for the call
  // and must be copied to be kept.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};
__CRT_UUID_DECL(ICoreWebView2ExecuteScriptCompletedHandler,
                0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc)

namespace qv::webview2 {

// The two exports of WebView2Loader.dll the backend looks up with GetProcAddress (both
// STDAPI: extern "C", __stdcall, returning HRESULT).

/// Starts creating an environment; `handler` is called later on the calling (STA) thread.
/// Null folders mean "the installed runtime" and "the default user data folder".
inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

/// Answers the version of the runtime that would be used (freed with CoTaskMemFree), or fails
/// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) when no runtime is installed.
inline constexpr char kBrowserVersionExport[] = "GetAvailableCoreWebView2BrowserVersionString";
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder,
                                                  LPWSTR* versionInfo);

}  // namespace qv::webview2

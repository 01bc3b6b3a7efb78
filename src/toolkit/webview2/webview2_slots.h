// Where each WebView2 method the backend uses sits in its interface's table of functions, as
// published (SDK release 1.0.2210.55, slots counted from IUnknown's QueryInterface = 0), beside
// the member pointer naming it in webview2_com.h. A test compares the two through GCC's
// encoding of pointers to virtual members, so a missing or misplaced placeholder fails there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "toolkit/webview2/webview2_com.h"

namespace qv::webview2 {

/// The two words of a GCC (Itanium C++ ABI) pointer to member function: for a virtual one,
/// `ptr` is 1 + the byte offset of its entry in the table of functions and `adj` the
/// adjustment of `this` (0 for single inheritance).
struct MemberPointerWords {
  // On a virtual member the low bit acts as a flag, because offsets of entries in the table are
  // multiples of the pointer size and adding 1 makes them odd. A non-virtual member keeps the
  // plain address of its function here, and a null member pointer keeps 0. With 8-byte pointers
  // slot 5 is stored as 5 * 8 + 1 = 41.
  std::uintptr_t ptr;
  // Counted in bytes and signed. A value other than 0 means the method belongs to a base placed
  // further inside the object, which has its own table pointer, so an offset in `ptr` would then
  // count in that other table.
  std::ptrdiff_t adj;
};

// Copies out the representation of a member pointer without calling the method or needing an
// object, so it works on interfaces that are only declared. The type is deduced, which lets one
// template accept every class, signature and calling convention in the table. Deduction needs a
// single candidate: an overloaded name has to be cast to the wanted signature first, as the
// QueryInterface row does. Pass the result to virtual_slot to get an index.
template <typename MemberFunction>
MemberPointerWords words_of(MemberFunction member) {
  // With 8-byte pointers both sides are 16 bytes. An ABI that stores a member pointer in another
  // size, such as MSVC's single word for a class with single inheritance, stops the build here;
  // without the check the copy below would read past the end of `member`.
  static_assert(sizeof(MemberFunction) == sizeof(MemberPointerWords),
                "a pointer to member function is two words under the Itanium C++ ABI");
  // Left uninitialised on purpose to be filled whole: the size check above means the copy writes
  // both fields, so neither is read before it has a value.
  MemberPointerWords words;
  // The language has no cast from a pointer to member to an integer or to this struct, and reading
  // it through a pointer of another type would break the aliasing rules. Copying the bytes is the
  // defined way to see the two words.
  std::memcpy(&words, &member, sizeof words);
  return words;
}

/// The slot a pointer to member names, or nothing when it names a non-virtual function or one
/// reached through a base that is not at offset 0.
inline std::optional<std::size_t> virtual_slot(MemberPointerWords words) {
  // This test must come before the subtraction below. An even `ptr` covers both a non-virtual
  // function and a null member pointer; for the null one, 0 - 1 would wrap round to a huge
  // unsigned number and give a meaningless slot. A non-zero `adj` is refused even when the flag is
  // set, because the index would belong to a secondary table and could match a published number by
  // chance.
  if ((words.ptr & 1) == 0 || words.adj != 0) return std::nullopt;
  // Takes off the flag and turns bytes into an index. For slot 5, `ptr` is 41 with 8-byte pointers
  // and (41 - 1) / 8 = 5; with 4-byte pointers it is 21 and (21 - 1) / 4 = 5, so the table holds
  // for both widths. Slot 0 is a real answer (`ptr` is 1, as for QueryInterface), so callers must
  // test whether the optional holds a value, not whether the number is non-zero.
  return (words.ptr - 1) / sizeof(void*);
}

// One row of the comparison: the expected slot beside a way to obtain the actual one. It is an
// aggregate filled by position, both in the macro and in the handwritten QueryInterface row, so
// the order of the fields cannot change without changing those two places.
struct MethodSlot {
  // Points to a string literal in every row, so it lives as long as the program and nothing has to
  // free it.
  const char* method;              ///< "Interface::Method", for messages.
  // Numbering runs on through inheritance instead of restarting for each interface:
  // get_Environment of ICoreWebView2_2 is 67, since the table of a derived interface begins with
  // all the entries of its base. Take the number from the SDK, never from our own declaration, or
  // the comparison would only check the declaration against itself.
  std::size_t published_slot;      ///< The SDK's slot, IUnknown's three counted.
  // A function instead of stored words, because each member pointer has its own type and could not
  // share one field. A lambda without captures converts to this plain function pointer, which
  // hides the type; calling it only yields the words and makes no COM call. The expected check is
  // virtual_slot(row.words()) against published_slot.
  MemberPointerWords (*words)();   ///< The member pointer of our declaration.
};

// Builds a row from one spelling of the names, so the message text and the member pointer cannot
// drift apart: the stringized parts join as adjacent literals, giving "ICoreWebView2::Navigate". A
// method absent from the declarations fails to compile. An overloaded method cannot be listed this
// way, since &Interface::Method would leave words_of nothing definite to deduce. The macro is
// undefined after the table to keep it away from including files.
#define QV_WV2_SLOT(Interface, Method, Slot) \
  ::qv::webview2::MethodSlot { #Interface "::" #Method, Slot, [] { \
    return ::qv::webview2::words_of(&Interface::Method); } }

// IUnknown's QueryInterface has a template overload in mingw-w64's headers: name the COM one.
using QueryInterfaceMember = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);

// Being inline, this is one array shared by all files that include the header. Numbers skipped
// within an interface are entries without a row, yet they still count: Navigate is 5 and
// add_NavigationStarting 7, so dropping the placeholder at 6 would move the latter to 6 and show
// as a mismatch. Entries after an interface's last listed slot are not covered by its rows. When
// the backend starts to use another method, add its row here. The handler interfaces have Invoke
// at 3, directly after IUnknown's 0 to 2.
inline const MethodSlot kMethodSlots[] = {
    {"IUnknown::QueryInterface", 0,
     [] { return words_of(static_cast<QueryInterfaceMember>(&IUnknown::QueryInterface)); }},
    QV_WV2_SLOT(IUnknown, AddRef, 1),
    QV_WV2_SLOT(IUnknown, Release, 2),
    QV_WV2_SLOT(ICoreWebView2, get_Settings, 3),
    QV_WV2_SLOT(ICoreWebView2, get_Source, 4),
    QV_WV2_SLOT(ICoreWebView2, Navigate, 5),
    QV_WV2_SLOT(ICoreWebView2, add_NavigationStarting, 7),
    QV_WV2_SLOT(ICoreWebView2, add_HistoryChanged, 13),
    QV_WV2_SLOT(ICoreWebView2, add_NavigationCompleted, 15),
    QV_WV2_SLOT(ICoreWebView2, add_PermissionRequested, 23),
    QV_WV2_SLOT(ICoreWebView2, add_ProcessFailed, 25),
    QV_WV2_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
    QV_WV2_SLOT(ICoreWebView2, ExecuteScript, 29),
    QV_WV2_SLOT(ICoreWebView2, Reload, 31),
    QV_WV2_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
    QV_WV2_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
    QV_WV2_SLOT(ICoreWebView2, get_CanGoBack, 38),
    QV_WV2_SLOT(ICoreWebView2, get_CanGoForward, 39),
    QV_WV2_SLOT(ICoreWebView2, GoBack, 40),
    QV_WV2_SLOT(ICoreWebView2, GoForward, 41),
    QV_WV2_SLOT(ICoreWebView2, Stop, 43),
    QV_WV2_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
    QV_WV2_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
    QV_WV2_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
    QV_WV2_SLOT(ICoreWebView2_2, get_Environment, 67),
    QV_WV2_SLOT(ICoreWebView2_4, add_DownloadStarting, 75),
    QV_WV2_SLOT(ICoreWebView2_11, add_ContextMenuRequested, 100),
    QV_WV2_SLOT(ICoreWebView2Controller, get_IsVisible, 3),
    QV_WV2_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
    QV_WV2_SLOT(ICoreWebView2Controller, get_Bounds, 5),
    QV_WV2_SLOT(ICoreWebView2Controller, put_Bounds, 6),
    QV_WV2_SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
    QV_WV2_SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
    QV_WV2_SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
    QV_WV2_SLOT(ICoreWebView2Controller, MoveFocus, 12),
    QV_WV2_SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
    QV_WV2_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
    QV_WV2_SLOT(ICoreWebView2Controller, Close, 24),
    QV_WV2_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
    QV_WV2_SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27),
    QV_WV2_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
    QV_WV2_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
    QV_WV2_SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions4, GetCustomSchemeRegistrations, 3),
    QV_WV2_SLOT(ICoreWebView2EnvironmentOptions4, SetCustomSchemeRegistrations, 4),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, get_SchemeName, 3),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, get_TreatAsSecure, 4),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, put_TreatAsSecure, 5),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, GetAllowedOrigins, 6),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, SetAllowedOrigins, 7),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, get_HasAuthorityComponent, 8),
    QV_WV2_SLOT(ICoreWebView2CustomSchemeRegistration, put_HasAuthorityComponent, 9),
    QV_WV2_SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
    QV_WV2_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
    QV_WV2_SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
    QV_WV2_SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
    QV_WV2_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
    QV_WV2_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
    QV_WV2_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
    QV_WV2_SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
    QV_WV2_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
    QV_WV2_SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24),
    QV_WV2_SLOT(ICoreWebView2Settings5, put_IsPinchZoomEnabled, 30),
    QV_WV2_SLOT(ICoreWebView2Settings6, put_IsSwipeNavigationEnabled, 32),
    QV_WV2_SLOT(ICoreWebView2Deferral, Complete, 3),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
    QV_WV2_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
    QV_WV2_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4),
    QV_WV2_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
    QV_WV2_SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
    QV_WV2_SLOT(ICoreWebView2HttpResponseHeaders, AppendHeader, 3),
    QV_WV2_SLOT(ICoreWebView2HttpResponseHeaders, Contains, 4),
    QV_WV2_SLOT(ICoreWebView2HttpResponseHeaders, GetHeader, 5),
    QV_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
    QV_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
    QV_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
    QV_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
    QV_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
    QV_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
    QV_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
    QV_WV2_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri, 3),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind, 4),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, get_IsUserInitiated, 5),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, get_State, 6),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State, 7),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind, 3),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_VirtualKey, 4),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventLParam, 5),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_PhysicalKeyStatus, 6),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_Handled, 7),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled, 8),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, 3),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, get_Cancel, 4),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel, 5),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath, 6),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, 7),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, get_Handled, 8),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled, 9),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventArgs, GetDeferral, 10),
    QV_WV2_SLOT(ICoreWebView2DownloadOperation, add_StateChanged, 7),
    QV_WV2_SLOT(ICoreWebView2DownloadOperation, get_Uri, 9),
    QV_WV2_SLOT(ICoreWebView2DownloadOperation, get_ResultFilePath, 15),
    QV_WV2_SLOT(ICoreWebView2DownloadOperation, get_State, 16),
    QV_WV2_SLOT(ICoreWebView2DownloadOperation, Cancel, 18),
    QV_WV2_SLOT(ICoreWebView2ContextMenuRequestedEventArgs, get_MenuItems, 3),
    QV_WV2_SLOT(ICoreWebView2ContextMenuRequestedEventArgs, put_Handled, 8),
    QV_WV2_SLOT(ICoreWebView2ContextMenuRequestedEventArgs, get_Handled, 9),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItemCollection, get_Count, 3),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItemCollection, GetValueAtIndex, 4),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItemCollection, RemoveValueAtIndex, 5),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItem, get_Name, 3),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItem, get_CommandId, 5),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItem, get_Kind, 8),
    QV_WV2_SLOT(ICoreWebView2ContextMenuItem, get_Children, 13),
    QV_WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2HistoryChangedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2ZoomFactorChangedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2StateChangedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2ContextMenuRequestedEventHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
    QV_WV2_SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
};

#undef QV_WV2_SLOT

}  // namespace qv::webview2

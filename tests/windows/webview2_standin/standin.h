// The stand-in WebView2 runtime of the Windows tests: a WebView2Loader.dll of our own that the
// program loads in place of the SDK's, implementing the SDK's declarations
// (toolkit/webview2/webview2_sdk.h) over a recording fake. It renders nothing; it answers the
// asset origin through the program's WebResourceRequested handlers, fetches local http
// addresses with a real GET, raises the events a test asks for, and records what the program
// did, for the test to read over its control channel (control.cpp).
//
// Threads: everything the program sees happens on the thread that created the environment
// (the program's UI thread), from messages to the stand-in's message-only window there. Every
// completion handler is called later, from such a message, never inside the creating call.
// Only the control listener and the HTTP fetches run on threads of their own, and they reach
// the UI thread by SendMessage/PostMessage to that window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qv::standin {

/// Runs `task` on the UI thread, later (a posted message). Callable from any thread.
void post(std::function<void()> task);

/// Answers one command of a test (a JSON object with "cmd"), on the UI thread.
nlohmann::json control(const nlohmann::json& command);

/// Starts the control listener once, if QV_STANDIN_CONTROL names a file for its port. Called on
/// the UI thread after the message window exists; `window` receives the commands.
void start_control(HWND window);

/// The message that carries a command from the control thread (WPARAM 0, LPARAM a Command*).
inline constexpr UINT kControlMessage = WM_APP + 0x51;

struct Command {
  nlohmann::json request;
  nlohmann::json reply;
};

/// The outcome of a GET of a local http address.
struct Fetch {
  int status = 0;     // 0: no answer
  std::string error;  // why there was none
  std::string status_line;
  std::size_t body_bytes = 0;
};

/// GETs `uri` (http://127.0.0.1:<port>/… or http://localhost:<port>/…) over a fresh
/// connection, with a time limit; blocking, so called on a thread of its own.
Fetch http_get(const std::string& uri);

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

}  // namespace qv::standin

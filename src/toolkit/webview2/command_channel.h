// The page-to-host command channel of the WebView2 backend.
#pragma once

#include <string>
#include <vector>

#include "toolkit/webview2/webview2_sdk.h"

namespace qv::toolkit::webview2 {

/// A window's view as its calls' answers reach it: cleared (on the loop's thread) when the
/// window or its view goes, so that a late answer goes nowhere. Shared by the calls.
struct CommandChannel {
  ICoreWebView2* view = nullptr;
};

/// The bridge followed by the services' `scripts`, as each document gets them.
std::vector<std::string> command_scripts(const std::vector<std::string>& scripts);

}  // namespace qv::toolkit::webview2

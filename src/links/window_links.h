// What the shell's windows do with a page's request for a new window, and what the main
// window may load itself.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/window_settings.h"
#include "url/url.h"

namespace qv::links {

/// The main window's rule: http, https and the asset origin's scheme (`asset_scheme`, which
/// the shell takes from its configuration), and the schemes of
/// content that stays inside the page (about:, data:, blob:). Everything else (file:,
/// mailto:, tel:, a program's own scheme) is cancelled.
///
/// The last three are let through because WebKitGTK asks about frames too and cannot say
/// which frame a navigation is for: an iframe of about:blank, about:srcdoc or data: in the
/// agents server's interface must load. None of them fetches anything outside the page.
bool main_window_may_load(const url::Url& target, std::string_view asset_scheme);

/// The main window's navigation filter: main_window_may_load for the top frame; frames that
/// the toolkit knows to be inside the page are not filtered. The asset origin only for the
/// shell's own loads (a Notice), in any frame.
toolkit::NavigationFilter main_window_filter(std::string asset_scheme);

/// The new-window handler of both windows: open_external; the toolkit refuses the window.
toolkit::NewWindowHandler new_window_handler();

}  // namespace qv::links

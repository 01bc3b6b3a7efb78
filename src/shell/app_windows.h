// The shell's two windows: "loading", which shows the embedded loading page and every Notice
// until the agents server is up, and "main", which shows the agents server's interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "notices/notice.h"

#include "toolkit/application.h"
#include "toolkit/window_settings.h"
#include "url/url.h"

namespace qv::shell {

/// The loading page on the asset origin: "loomery://localhost/index.html".
std::string loading_page_address();

/// What a window's cards are recorded on, and whether they may offer the agents server's log.
struct Cards {
  notices::SharedNoticeBoard board;
  std::function<bool()> log_exists;
};

/// The window settings. `app` is what the web-process failure handler reaches the window
/// through: when the window's page has crashed twice in a short time, it shows the Notice
/// "Loomery stopped responding" in that window, recorded on `cards.board` (when given) with
/// the address the page had, for Try again. Without `app` the handler does nothing.
toolkit::WindowSettings loading_window_settings(std::weak_ptr<toolkit::Application> app = {},
                                                Cards cards = {});
toolkit::WindowSettings main_window_settings(const url::Url& link,
                                             std::weak_ptr<toolkit::Application> app = {},
                                             Cards cards = {});

/// The main-window task, on the event-loop thread: opens "main" at `link`, then destroys
/// "loading". When "main" cannot be made, the loading window stays as it is.
void open_main_window(const toolkit::AppHandle& app, const url::Url& link);
/// The same task, for a "main" whose cards are recorded in `cards`.
std::function<void(const toolkit::AppHandle& app, const url::Url& link)> main_window_task(
    Cards cards);

/// The supervisor's link observer, on the event-loop thread: pages of `link`'s origin may send
/// the open request and show desktop notifications, in place of the previous link's origin,
/// and windows may show them again if an earlier server at that address had ended. Refusals
/// are ignored.
void grant_link_origin(const toolkit::AppHandle& app, const url::Url& link);

/// The supervisor's link-end observer, on the event-loop thread: the server behind `link` has
/// ended, and whatever listens at its address next gets nothing of what grant_link_origin gave,
/// and no window shows its pages (Application::end_origin). A later link grants its own origin
/// again.
void withdraw_link_origin(const toolkit::AppHandle& app, const url::Url& link);

}  // namespace qv::shell

// The shell's two windows and what a run shows in them: "loading", which shows the embedded
// loading page, the start's progress line and every Notice until the agents server is up, and
// "main", which shows the agents server's interface (and the Notices from then on).
//
// The supervisor only reports (supervision/run_report.h); AppWindows alone decides which
// window shows what, holds the loading page's address, the record of each window's card and
// what the current link's origin is let do. A second launch and the cards' actions ask it too.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "notices/notice.h"
#include "os/result.h"
#include "supervision/run_report.h"
#include "supervision/supervision_state.h"
#include "toolkit/application.h"
#include "toolkit/window_settings.h"
#include "url/url.h"

namespace qv::shell {

/// The windows as the user sees them, without what AppWindows adds (the handler of a page that
/// keeps crashing). The loading window shows the loading page on the asset origin,
/// "loomery://localhost/index.html".
toolkit::WindowSettings loading_window_settings();
toolkit::WindowSettings main_window_settings(const url::Url& link);

/// The script that shows `text` under the loading page's status line; an empty text takes the
/// line away. The shell updates its own page with a script (not with a change of the address's
/// fragment: each same-document navigation would add a history entry, and the fragment already
/// carries the page's Notice, "#error="). The script calls the page's loomeryProgress() with
/// the text as a JSON string literal, so the text stays data; the page shows it through
/// textContent.
std::string progress_script(std::string_view text);

/// Event-loop thread only, every member. Made with make(), shared by the start-up hook, the
/// runs' listener, the cards' actions, the single-instance guard and the windows' crash
/// handlers.
class AppWindows : public std::enable_shared_from_this<AppWindows> {
 public:
  /// `state`'s log (supervision::kept_log_file) says whether a card offers Open log.
  static std::shared_ptr<AppWindows> make(supervision::SharedSupervisionState state);
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  /// The card each window showed last, for the cards' actions.
  notices::NoticeBoard& board() { return board_; }

  /// Opens the loading window, then shows what the run reported before it existed, in order.
  /// When a link is among those reports, "main" is made at it straight away instead, with no
  /// loading window (the reports before the link are dropped, the ones after it shown there);
  /// only when "main" cannot be made does the loading window come, as without the link.
  os::Status open_loading_window(const toolkit::AppHandle& app);

  /// The runs' listener (RunSetup::listener): each report through take(). Holds no reference
  /// to this owner.
  supervision::RunListener listener();

  /// What a report shows. Until the loading window has been opened, the reports wait, in
  /// order. Then:
  /// - LinkAnnounced: pages of the link's origin may send the open request and show desktop
  ///   notifications, in place of the previous link's origin, and windows may show them again
  ///   if an earlier server at that address had ended; then the link is loaded into "main"
  ///   where it exists, else "main" is made at the link and "loading" destroyed (when "main"
  ///   cannot be made, "loading" stays as it is).
  /// - LinkEnded: whatever listens at the link's address next gets nothing of that, and no
  ///   window shows its pages (Application::end_origin).
  /// - ProgressLine: the text under the loading page's status line, when "loading" exists and
  ///   still shows the loading page (whatever its fragment).
  /// - RunFinished with a Notice: show_notice.
  /// Refusals are ignored.
  void take(const toolkit::AppHandle& app, const supervision::RunReport& report);

  /// Shows `notice` in "main", else "loading" (nothing when neither exists): navigates it to
  /// the Notice address (the loading page, "#error=" + the Notice, its log bounded) and shows
  /// it, recorded on the board as that window's card.
  void show_notice(toolkit::Application& app, notices::Notice notice);

  /// Try again's way back: window `label` forgets its card and shows the loading page.
  void show_loading_page(toolkit::Application& app, std::string_view label);

  /// A second launch: un-minimises, shows and presents "main", else "loading", with the
  /// launch's activation token (empty when it had none). Each request's failure is ignored and
  /// does not stop the next; with neither window nothing happens.
  void bring_forward(toolkit::Application& app, std::string_view activation_token);

 private:
  explicit AppWindows(supervision::SharedSupervisionState state);

  void open_link(const toolkit::AppHandle& app, const url::Url& link);
  // The reports that waited for a window, each through take(), in order.
  void show_waiting(const toolkit::AppHandle& app);
  void show_progress(toolkit::Application& app, const std::string& text);
  // Records `shown` as the card of window `label`, then shows it there.
  void show_card(toolkit::Application& app, std::string_view label, notices::ShownNotice shown);
  // The handler of a window whose page crashed twice in a short time: the card "Loomery
  // stopped responding" in that window, recorded with the address the page had, for Try again.
  toolkit::WebProcessFailedHandler crash_card(std::weak_ptr<toolkit::Application> app,
                                              std::string_view label);
  bool log_kept() const;

  supervision::SharedSupervisionState state_;
  /// The loading page without a Notice: the base of every Notice's address, and where a window
  /// goes back to when a run starts again.
  url::Url loading_page_;
  notices::NoticeBoard board_;
  bool loading_opened_ = false;
  std::deque<supervision::RunReport> waiting_;  // reported before the loading window
};

}  // namespace qv::shell

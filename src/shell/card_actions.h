// The actions of the loading page's error cards: Try again, Copy details, Open log.
//
// A card's buttons are the page's own; a page script of the shell (in the toolkit's script
// world, beside the command bridge) turns a press of one into its command. Only the asset
// origin may send these commands (the configuration's permissions): an agents server's page
// that made such buttons would be refused. Every answer is built from what the shell itself
// recorded of the window's card (AppWindows' board), never from anything the page sends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notices/notice.h"
#include "os/result.h"
#include "shell/app_windows.h"
#include "toolkit/service.h"

namespace qv::shell {

/// What the details line tells besides the card.
struct SystemFacts {
  std::string system;   ///< os::system_name()
  std::string webview;  ///< Application::webview_version()
  /// The Node.js runtime the latest run found; nothing when it found none.
  std::optional<std::filesystem::path> runtime;
  /// Whether the login environment was used (supervision::login_details()); empty: no line.
  std::string login;
};

/// The card as plain text: its title, its body, its link's address (if any), its log (if any), then
/// "<product> <version>; <system>; <webview>; Node.js at <path>" (or "Node.js not found"), then the
/// login environment's line when there is one. Every line, the log's included, ends in a line feed;
/// carriage returns become line feeds. Then it is made safe to paste (text::paste_safe): every
/// other control character (a NUL too) and every bidirectional control becomes U+FFFD, invalid
/// UTF-8 too.
std::string card_details(const notices::Notice& notice, const SystemFacts& facts);

/// The page script that turns a press of a card's button (a <button> with data-action
/// "try-again", "copy-details" or "open-log") into its command. Other buttons, and other
/// values, send nothing.
std::string card_script();

struct CardActionsSetup {
  /// The windows: where their cards are recorded, and the way back to the loading page.
  std::shared_ptr<AppWindows> windows;
  /// Starts the supervisor's run afresh; false when none started (one is going, or the
  /// application is ending). Event-loop thread.
  std::function<bool(const toolkit::AppHandle& app)> start_run;
  /// The runtime the latest run found.
  std::function<std::optional<std::filesystem::path>()> runtime;
  /// The login environment's line for the details (SystemFacts::login).
  std::function<std::string()> login;
  std::function<std::string()> system_name;
  /// The agents server's log file, when one is kept.
  std::function<std::optional<std::filesystem::path>()> log_file;
  /// Hands a file to the desktop's program for its type.
  std::function<os::Status(const std::filesystem::path&)> open_file;
};

/// The service that answers the three commands (config/identity.h names them):
/// - Try again: on a card about the window's own page, that page is loaded again and its
///   failures counted afresh; on a card about the agents server, a new run starts and the
///   window goes back to the loading page. A press with no card on record (pressed again
///   after the first was answered) or with no run started does nothing.
/// - Copy details: the window's card (card_details) on the clipboard.
/// - Open log: the log file in the desktop's program for it.
std::unique_ptr<toolkit::Service> make_card_actions(CardActionsSetup setup);

}  // namespace qv::shell

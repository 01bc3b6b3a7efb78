#include "notices/cards.h"

#include <optional>
#include <utility>

namespace qv::notices {
namespace {

constexpr char kNodeDownloadPage[] = "https://nodejs.org/en/download";

NoticeLink node_download() { return NoticeLink{"Download Node.js", kNodeDownloadPage}; }

}  // namespace

Notice node_not_found_card() {
  return {.title = "Node.js was not found",
          .body = "Loomery runs on Node.js 20 or newer. Install it, then open Loomery again.",
          .link = node_download()};
}

Notice script_missing_card(const std::string& path) {
  return {.title = "The Loomery file is missing from this app",
          .body = "Expected it at " + path + ". Reinstall Loomery."};
}

Notice kept_handing_over_card() {
  return {.title = "Loomery could not be opened",
          .body =
              "The Loomery kept handing over without a link to open. Quit and open the app "
              "again."};
}

Notice already_running_card() {
  return {.title = "Loomery is already running",
          .body =
              "Another Loomery (in a terminal or another app) holds this computer's agents. "
              "Stop it (Ctrl+C in its terminal), then open this app again."};
}

Notice server_exited_card(bool after_link, const std::string& status, std::string log) {
  return {.title = after_link ? "Loomery stopped" : "Loomery could not start",
          .body = "The Loomery exited (" + status + "). Quit and open the app again to restart it.",
          .log = std::move(log)};
}

Notice node_too_old_card(int needed_major, const std::string& path, const std::string& version,
                         std::string log) {
  return {.title = "Node.js is too old",
          .body = "The Loomery needs Node.js " + std::to_string(needed_major) +
                  " or newer. The Node.js found at " + path + " is " + version + ".",
          .link = node_download(),
          .log = std::move(log)};
}

Notice page_stopped_responding_card() {
  return {.title = "Loomery stopped responding",
          .body =
              "The window stopped responding twice in a short time. Quit and open the app "
              "again to restart it."};
}

}  // namespace qv::notices

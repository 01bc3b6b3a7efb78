// The agents server's log file.
//
// Placeholder until the log itself is merged: no log is ever opened, so the cards offer no
// "Open log". Only the declaration the cards' actions use is here.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::supervision {

/// The log file of the agents server's output, once one has been opened; nothing when no log
/// is kept. Any thread.
std::optional<std::filesystem::path> server_log_file();

}  // namespace qv::supervision

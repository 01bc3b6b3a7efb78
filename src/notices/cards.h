// Every card the shell shows, by what it is about: its title, its body and its link, written
// here once. Whether a card offers the agents server's log is the caller's to say (log_file).
#pragma once

#include <string>

#include "notices/notice.h"

namespace qv::notices {

/// No Node.js runtime was found: where to get one.
Notice node_not_found_card();
/// The agents script expected at `path` (as text) is not a regular file.
Notice script_missing_card(const std::string& path);
/// Four starts in a row handed over without a server that stayed.
Notice kept_handing_over_card();
/// The server said another copy holds this computer's agents.
Notice already_running_card();
/// The server exited with `status` (process::exit_status_text), after its link or before it;
/// `log` is the end of its standard error.
Notice server_exited_card(bool after_link, const std::string& status, std::string log);
/// The runtime at `path` (as text) says it is `version`, older than `needed_major`.
Notice node_too_old_card(int needed_major, const std::string& path, const std::string& version,
                         std::string log);
/// A window's own page crashed twice in a short time.
Notice page_stopped_responding_card();

}  // namespace qv::notices

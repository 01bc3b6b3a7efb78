// A folder that is the user's alone: the rule every folder the shell keeps its own files in
// follows (the runtime folder of the single-instance guard, the website-data and cache folders,
// the window-state folder). Those folders are named by environment variables, which may point
// into a folder others can write in; there someone could have put a link to a folder of the
// shell's choosing, or a folder of their own in which they would read what the shell keeps.
//
// POSIX only. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "os/result.h"
#include "os/unique_fd_posix.h"

namespace qv::os {

/// Makes `folder` with mode 0700 when it is missing (its missing parents too, each 0700, as
/// `mkdir -p` would), and takes an existing one only when it is a folder itself (not a link to
/// one), owned by this process's effective user, and writable by nobody else; a folder of the
/// user's own loses what group and others may do in it (0755 becomes 0700; a read-only 0500
/// stays 0500). The folder is looked at through a
/// descriptor opened without following links, so the mode is never changed on a link's target.
/// Ok when the folder may be used; otherwise why not, in the error's message, in plain words:
/// "it is a link", "it is not a folder", "it belongs to another user", "others may write in
/// it", or the system's message for the call that failed (the call and its code beside it).
Status make_private_folder(const std::filesystem::path& folder);

/// The same, and the folder that was judged held open (read-only, close-on-exec): a caller that
/// reaches what it keeps there through the descriptor (openat, or a socket's address through
/// /proc/self/fd) uses the folder that was checked, whatever takes its name later.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder);

/// The same rule for `name` in the folder held by `parent`, made there (0700) when missing;
/// nothing above it is made or judged. `name` is one component: empty, ".", ".." or a name
/// with a "/" is refused ("it is not a name in the folder").
Result<UniqueFd> open_private_folder_in(const UniqueFd& parent, std::string_view name);

}  // namespace qv::os

// The folder that holds the single-instance lock and socket: private to the user, so that no
// other user can take the names, read the hand-over or pose as the first copy.
#pragma once

#include <filesystem>
#include <string_view>

#include "toolkit/result.h"

namespace qv::single_instance {

/// The names of the lock and the socket in that folder follow the identifier.
inline constexpr std::string_view kLockSuffix = "-sim";
inline constexpr std::string_view kSocketSuffix = "-siw";

/// `$XDG_RUNTIME_DIR` when it is set, absolute, a folder (not a link) owned by the user with
/// mode 0700, and short enough for the socket's path in it to fit a Unix socket address;
/// otherwise `/tmp/<identifier>-<uid>`, made with mode 0700 when missing. Fails
/// (naming the folder and why) when that folder is a link, not a folder, owned by anyone
/// else or writable by others, or cannot be made. A folder of the user's own that only it may
/// write in, with a looser mode, is made 0700.
toolkit::Result<std::filesystem::path> runtime_folder(std::string_view identifier);

}  // namespace qv::single_instance

// The folder that holds the single-instance lock and socket: private to the user, so that no
// other user can take the names, read the hand-over or pose as the first copy.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "os/result.h"
#include "os/unique_fd_posix.h"

namespace qv::single_instance {

/// The names of the lock and the socket in that folder follow the identifier.
inline constexpr std::string_view kLockSuffix = "-sim";
inline constexpr std::string_view kSocketSuffix = "-siw";

/// The folder, judged and held open. The lock and the socket are reached through `folder`
/// (openat, and the socket's address through /proc/self/fd), so that what was checked is what
/// is used, and so that a path too long for a socket's address still works.
struct RuntimeFolder {
  std::filesystem::path path;  ///< where it is, for messages
  os::UniqueFd folder;
};

/// `$XDG_RUNTIME_DIR` when it is set, absolute, a folder (not a link) owned by the user with
/// mode 0700, and short enough for the socket's path in it to fit a Unix socket address.
/// Otherwise a folder of the shell's own in the user's home, where no other user can have put
/// anything first: `<cache>/<identifier>/<host folder>`, with `<cache>/<identifier>` the
/// application's cache folder (os::app_cache_folder) and the last one named by
/// host_folder_name(), so that computers sharing one home never meet; both made 0700 when
/// missing, and both judged by os::make_private_folder's rule (a link, not a folder, another
/// user's or writable by others is refused, naming the folder and why; one of the user's own
/// with a looser mode is made 0700). Fails too when no home folder is known.
os::Result<RuntimeFolder> runtime_folder(std::string_view identifier);

/// `runtime-<host>`, the host name's bytes other than ASCII letters, digits, '.', '-' and '_'
/// written as `%XX`: a name of one component, a different one for each host name.
std::string host_folder_name(std::string_view host_name);

}  // namespace qv::single_instance

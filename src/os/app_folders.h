// The folders where this user's copy of the application keeps what it writes for itself: the
// window state and the agents server's log; on Linux, what it may lose at any time (caches).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::os {

/// Whether the folder may follow the user to other machines (Windows only; Linux has one).
enum class Roaming { No, Yes };

/// `identifier`'s folder among the user's application state: on Linux
/// `$XDG_STATE_HOME/<identifier>`, or `~/.local/state/<identifier>` when XDG_STATE_HOME is unset,
/// empty or relative (the home folder from HOME when absolute, else the user database); on
/// Windows `<roaming or local application data>\<identifier>`. Nothing when no such folder is
/// known or the identifier could name another folder: empty, ".", "..", or holding a
/// separator or NUL (on Windows also '\\' or ':'). Nothing is made. Any thread.
std::optional<std::filesystem::path> app_state_folder(std::string_view identifier,
                                                      Roaming roaming = Roaming::No);

/// Linux only (the Windows shell keeps nothing of its own there): `identifier`'s folder among
/// the user's caches, `$XDG_CACHE_HOME/<identifier>`, or `~/.cache/<identifier>` when
/// XDG_CACHE_HOME is unset, empty or relative; the home folder and the identifier as above.
/// Nothing is made. Any thread.
std::optional<std::filesystem::path> app_cache_folder(std::string_view identifier);

}  // namespace qv::os

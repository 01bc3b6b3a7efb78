// Where the state file lives, reading it, and replacing it in one step.
//
// Any thread; the store calls these on the event-loop thread (loading while the application is
// built, saving at its exit).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/result.h"
#include "window_state/window_record.h"

namespace qv::window_state {

inline constexpr std::string_view kStateFileName = ".window-state.json";

/// Linux: `$XDG_STATE_HOME/<identifier>/.window-state.json`; `$HOME/.local/state/...` when
/// XDG_STATE_HOME is unset, empty or relative (the XDG rule); the password database's home
/// when HOME is unset too. Windows: the user's roaming application-data folder
/// (FOLDERID_RoamingAppData) + `\<identifier>\.window-state.json`. nullopt when no such
/// folder can be found or the identifier could name another folder (empty, ".", "..", or
/// with a "/" or, on Windows, a "\" or ":").
std::optional<std::filesystem::path> state_file_path(std::string_view identifier);

/// The records in the file at `path`; empty when it is missing, unreadable, not a regular
/// file, larger than a state file can sensibly be, or not of the state file's form.
StateMap read_state_file(const std::filesystem::path& path);

/// Replaces the file at `path` with `contents` so that a reader (or a crash) sees either the
/// old file or the whole new one: a temporary file in the same folder, flushed to disk,
/// renamed over it. Missing folders are made (mode 0700 on Linux). On Linux the file's folder
/// must be the user's alone (os::make_private_folder): a link there, a folder of another
/// user's or one that others may write in is refused, and one of the user's own is made 0700.
/// On failure the old file is left as it was, no temporary file stays, and the error names
/// the call that failed or why the folder was refused.
os::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace qv::window_state

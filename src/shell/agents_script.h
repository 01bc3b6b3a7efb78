// Where the agents script is: the user's QV_AGENTS_SCRIPT, or the copy beside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "os/result.h"

namespace qv::shell {

inline constexpr std::string_view kAgentsScriptVariable = "QV_AGENTS_SCRIPT";
inline constexpr std::string_view kAgentsScriptName = "quorvane-agents.js";

/// The rule itself. `variable` is the variable's raw value, or nullopt when it is not set.
/// A value that is valid UTF-8 and not blank (Unicode White_Space) is used exactly as given,
/// surrounding blanks included; otherwise the result is `program_dir`/quorvane-agents.js.
/// Nothing is resolved, expanded or checked on the disk.
std::filesystem::path agents_script_path(std::optional<std::string_view> variable,
                                         const std::filesystem::path& program_dir);

/// Reads QV_AGENTS_SCRIPT once, applies the rule, and makes a relative value absolute against
/// this process's working folder, the folder the shell was started in (process::full_path).
/// The path is therefore absolute: Node.js, which runs in the home folder and reads an
/// argument with a leading "-" as an option, is handed the very file the supervisor checks.
/// `program_dir` is the program's folder (os::program_dir()), or why it could not be found:
/// that failure is the result when the folder is needed. Fails too when a relative value is
/// given and the working folder cannot be read. Event-loop thread, before the supervisor
/// exists.
os::Result<std::filesystem::path> locate_agents_script(
    const os::Result<std::filesystem::path>& program_dir);

}  // namespace qv::shell

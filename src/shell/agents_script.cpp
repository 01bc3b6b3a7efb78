#include "shell/agents_script.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "os/environment.h"
#include "process/process.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::shell {

std::filesystem::path agents_script_path(std::optional<std::string_view> variable,
                                         const std::filesystem::path& program_dir) {
  if (variable && text::is_valid_utf8(*variable) && !text::trim_white_space(*variable).empty())
    return process::native_path(*variable);
  return program_dir / kAgentsScriptName;
}

os::Result<std::filesystem::path> locate_agents_script(
    const os::Result<std::filesystem::path>& program_dir) {
  // Not valid Unicode counts as not set; the text is then the value exactly as the OS holds it.
  const std::optional<std::string> variable = os::environment_text(kAgentsScriptVariable);
  if (variable && !text::trim_white_space(*variable).empty()) {
    // Once, here: the supervisor checks this path and hands the same one to Node.js.
    std::error_code error;
    std::filesystem::path path = process::full_path(agents_script_path(*variable, {}), error);
    if (error)
      return os::Error{std::string(kAgentsScriptVariable) +
                       " is a relative path, and the folder it is relative to cannot be "
                       "read: " +
                       error.message()};
    return path;
  }
  if (!program_dir) return program_dir.error();
  return agents_script_path(std::nullopt, *program_dir);
}

}  // namespace qv::shell

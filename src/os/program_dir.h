// Where this program's own file is.
#pragma once

#include <filesystem>

#include "os/result.h"

namespace qv::os {

/// The folder of this program's file, links resolved (Linux: /proc/self/exe; Windows:
/// GetModuleFileNameW). Fails, with the message "cannot read the program's path: " and the
/// system's words, when the path cannot be read. Any thread.
Result<std::filesystem::path> program_dir();

}  // namespace qv::os

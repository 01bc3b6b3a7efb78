// Handing a file of the shell's own to the desktop's program for its type.
//
// Placeholder until the desktop's part is merged: every file is refused.
#pragma once

#include <filesystem>

#include "os/result.h"

namespace qv::links {

/// Opens `file` with the desktop's default handler for its type. Any thread.
os::Status open_file(const std::filesystem::path& file);

}  // namespace qv::links

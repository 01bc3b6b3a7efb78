// This process's environment variables, read the way the shell's rules need them: as Unicode
// text when that is what they must be, as the OS's own path text when they name a folder.
//
// environment_posix.cpp reads the bytes of the C environment; environment_win32.cpp the UTF-16
// environment block (never the ANSI copy, which loses what the code page cannot hold). Any
// thread; nothing here changes the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::os {

/// The value as UTF-8 when the variable is set and its value is valid Unicode (valid UTF-8 on
/// Linux, valid UTF-16 on Windows); nullopt otherwise, as if it were not set.
std::optional<std::string> environment_text(std::string_view name);

/// The value as UTF-8 when the variable is set, each invalid part replaced by U+FFFD.
std::optional<std::string> environment_text_lossy(std::string_view name);

/// The value exactly as the OS holds it, as a path, when the variable is set.
std::optional<std::filesystem::path> environment_path(std::string_view name);

/// The variable that names the user's profile folder: "HOME" on Linux, "USERPROFILE" on
/// Windows.
std::string_view profile_variable();

/// True in the Windows build: which platform's search conventions apply to this process.
bool host_is_windows();

}  // namespace qv::os

// The name of the operating system this process runs on, for the details a user passes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::os {

/// PRETTY_NAME's value in the text of an os-release file: the last assignment of it, its value
/// unquoted as the file's shell-like syntax has it ('…' taken literally; "…" with \", \\, \$
/// and \` unescaped). Nothing when the file does not assign it, assigns it nothing, or the
/// value is not valid UTF-8 or holds a control character.
std::optional<std::string> os_release_pretty_name(std::string_view file_text);

/// Linux: PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release, else "Linux".
/// Windows: "Windows <major>.<minor>.<build>" as RtlGetVersion reports it (the true version,
/// whatever the program's manifest says), else "Windows". Any thread; reads a small file or
/// asks the system each time.
std::string system_name();

}  // namespace qv::os

// Handing addresses to the desktop's own programs (the browser, the mail program).
#pragma once

#include <filesystem>
#include <string>

#include "os/result.h"
#include "url/url.h"

namespace qv::links {

/// Opens `url` with the desktop's default handler for its scheme, if the scheme is http, https
/// or mailto and may_hand_to_desktop allows it; does nothing for any other. A refusal (no
/// handler, a handler that cannot start) is ignored. Blocks until the handler has been started
/// or refused. Any thread.
void open_external(const url::Url& url);

/// Starts the desktop's default handler for `uri` (GIO's choice for its scheme) with the
/// address as its one argument, unchanged; no shell ever reads it. On Windows, ShellExecuteExW
/// with the address as the file to open (show state SW_SHOWNORMAL). Returns the refusal in
/// words, or an empty text when the handler was started. Any thread.
std::string launch_default_handler(const std::string& uri);

/// Opens the file at `file` (a path the shell chose, never one a page named) with the
/// desktop's default program for its type: on Linux GIO's default handler for its file://
/// address, on Windows ShellExecuteExW's "open" of the path. The refusal names the failing
/// call. Blocks until the program has been started or refused. Any thread.
os::Status open_file(const std::filesystem::path& file);

}  // namespace qv::links

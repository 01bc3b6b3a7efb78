// The labels of the shell's two windows. Only the shell knows its windows: what the run
// reports, AppWindows (app_windows.h) shows in one of them.
#pragma once

#include <string_view>

namespace qv::shell {

/// The window of the embedded loading page, which shows every Notice until "main" exists.
inline constexpr std::string_view kLoadingLabel = "loading";
/// The window of the agents server's interface.
inline constexpr std::string_view kMainLabel = "main";

}  // namespace qv::shell

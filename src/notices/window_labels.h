// The labels of the shell's two windows. They live here, below the shell, because a Notice
// goes to one of them: "main" when it exists, else "loading".
#pragma once

#include <string_view>

namespace qv::notices {

/// The window of the embedded loading page, which shows every Notice until "main" exists.
inline constexpr std::string_view kLoadingLabel = "loading";
/// The window of the agents server's interface.
inline constexpr std::string_view kMainLabel = "main";

}  // namespace qv::notices

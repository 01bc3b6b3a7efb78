// Who the program is. Compiled in; nothing here is read at run time.
#pragma once

#include <string_view>

namespace qv::config {

inline constexpr std::string_view kProductName = "Quorvane Loomery";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kPackageName = "quorvane-loomery";
inline constexpr std::string_view kPackageDescription =
    "Quorvane Loomery for macOS, Windows and Linux";
inline constexpr std::string_view kAuthors = "";
/// Names the per-user state folder and the single-instance lock and socket.
inline constexpr std::string_view kIdentifier = "com.quorvane.loomery";
/// The executable's name.
inline constexpr std::string_view kProgramName = "quorvane-loomery";

/// The asset origin that serves the embedded pages: loomery://localhost/…
inline constexpr std::string_view kAssetScheme = "loomery";
inline constexpr std::string_view kAssetHost = "localhost";
/// Where a fresh nonce goes in each served HTML document.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";

/// The base policy of every HTML document of the asset origin (the server adds the style
/// nonce and the script digests per response).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' "
    "data:";

/// The URL opener's page-to-host open request.
inline constexpr std::string_view kOpenCommand = "opener.open";

/// The actions of the loading page's error cards, page to host.
inline constexpr std::string_view kTryAgainCommand = "card.try_again";
inline constexpr std::string_view kCopyDetailsCommand = "card.copy_details";
inline constexpr std::string_view kOpenLogCommand = "card.open_log";

}  // namespace qv::config

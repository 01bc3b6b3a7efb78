// What the toolkit is given once, before the application is built: identity, the embedded
// files of the asset origin with their policy, which page may call which command, the icon.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/first_frame.h"

namespace qv::toolkit {

/// One embedded file, compressed with Brotli at build time where the build has Brotli (Linux),
/// stored as it is where it has none (Windows: the three files are a few kilobytes).
struct Asset {
  std::string_view path;                 ///< "/index.html"
  std::string_view mime;                 ///< "text/html"
  std::span<const unsigned char> bytes;  ///< as embedded
  std::size_t size = 0;                  ///< length once expanded
  bool brotli = true;  ///< `bytes` is Brotli-compressed; otherwise it is the file itself
};

struct AssetTable {
  std::span<const Asset> assets;
  /// Content-security-policy sources ("'sha256-…'") of every script file, added to the
  /// script-src of every HTML document.
  std::vector<std::string> script_digests;
  /// Per HTML document path: sources of its inline scripts, added after the global ones.
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_digests;
  /// The token that HTML documents carry where a fresh style nonce goes.
  std::string style_nonce_placeholder;
};

/// A page-to-host command and the page origins ("scheme://host[:port]") that may call it.
struct CommandPermission {
  std::string command;
  std::vector<std::string> origins;
};

struct AppConfig {
  /// Reverse-domain identifier; names per-user storage and single-instance objects.
  std::string identifier;
  std::string product_name;
  /// The asset origin: "<asset_scheme>://<asset_host>/<path>".
  std::string asset_scheme;
  std::string asset_host = "localhost";
  AssetTable assets;
  /// The base policy of every HTML document served from the asset origin.
  std::string content_security_policy;
  std::vector<CommandPermission> permissions;
  /// PNG images of the default window icon, any sizes; may be empty.
  std::vector<std::span<const unsigned char>> icon_pngs;
  /// What a window that asks for it (WindowSettings::native_first_frame) shows before its page
  /// has painted; without it such a window starts with its background colour only.
  std::optional<FirstFrameDesign> first_frame;

  /// "<asset_scheme>://<asset_host>"
  std::string asset_origin() const { return asset_scheme + "://" + asset_host; }
};

}  // namespace qv::toolkit

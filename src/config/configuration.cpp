#include "config/configuration.h"

#include <charconv>

#include "config/embedded_files.h"
#include "config/identity.h"
#include "config/loading_first_frame.h"

namespace qv::config {
namespace {

std::optional<unsigned> parse_number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
  unsigned parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    parts[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

Configuration build_configuration() {
  const EmbeddedFiles files = embedded_files();

  toolkit::AppConfig app;
  app.identifier = kIdentifier;
  app.product_name = kProductName;
  app.asset_scheme = kAssetScheme;
  app.asset_host = kAssetHost;
  app.assets.assets = files.assets;
  app.assets.script_digests.assign(files.script_digests.begin(), files.script_digests.end());
  for (const auto& [document, digests] : files.inline_script_digests)
    app.assets.inline_script_digests.emplace_back(
        std::string(document), std::vector<std::string>(digests.begin(), digests.end()));
  app.assets.style_nonce_placeholder = kStyleNoncePlaceholder;
  app.content_security_policy = kContentSecurityPolicy;
  // The loading page may ask the URL opener to open an address, and its error cards may ask
  // for their actions; no other page may ask for any of them (the open request is granted to
  // the agents server's current origin while the application runs).
  for (std::string_view command :
       {kOpenCommand, kTryAgainCommand, kCopyDetailsCommand, kOpenLogCommand})
    app.permissions.push_back({std::string(command), {app.asset_origin()}});
  app.icon_pngs = files.icon_pngs;
  // The loading page's design, read from the page when the program was built.
  app.first_frame = loading_first_frame();

  PackageInfo package{std::string(kProductName),
                      parse_version(kVersion).value_or(SemanticVersion{}), std::string(kAuthors),
                      std::string(kPackageDescription), std::string(kPackageName)};
  return {std::move(app), std::move(package)};
}

}  // namespace qv::config

#include "os/app_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::os {
namespace {

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

/// `identifier`'s folder under the XDG base folder named by `variable`, or under `fallback`
/// in the home folder (the XDG rule: a value that is not absolute is ignored).
std::optional<std::filesystem::path> xdg_folder(std::string_view identifier, const char* variable,
                                                const std::filesystem::path& fallback) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const char* base = std::getenv(variable);
  if (base && base[0] == '/') return std::filesystem::path(base) / std::string(identifier);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / fallback / std::string(identifier);
}

}  // namespace

std::optional<std::filesystem::path> app_state_folder(std::string_view identifier, Roaming) {
  return xdg_folder(identifier, "XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> app_cache_folder(std::string_view identifier) {
  return xdg_folder(identifier, "XDG_CACHE_HOME", ".cache");
}

}  // namespace qv::os

#include "os/app_folder.h"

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

}  // namespace

std::optional<std::filesystem::path> app_state_folder(std::string_view identifier, Roaming) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  const char* state_home = std::getenv("XDG_STATE_HOME");
  if (state_home && state_home[0] == '/')
    return std::filesystem::path(state_home) / std::string(identifier);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "state" / std::string(identifier);
}

}  // namespace qv::os

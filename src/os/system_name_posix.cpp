#include <fstream>
#include <sstream>

#include "os/system_name.h"

namespace qv::os {

std::string system_name() {
  // The two places the file may be, in the order systems look for it; it is a few hundred
  // bytes, and a larger one is no os-release file.
  constexpr std::streamsize kMaxBytes = 64 * 1024;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::string text(static_cast<std::size_t>(kMaxBytes), '\0');
    file.read(text.data(), kMaxBytes);
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (auto name = os_release_pretty_name(text)) return *name;
  }
  return "Linux";
}

}  // namespace qv::os

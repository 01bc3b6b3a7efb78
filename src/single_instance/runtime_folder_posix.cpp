#include "single_instance/runtime_folder_posix.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/private_folder.h"

namespace qv::single_instance {
namespace {

bool private_folder(const char* path) {
  struct stat info{};
  return ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 07777) == 0700;
}

/// A socket's path must fit sockaddr_un's sun_path, zero included, or bind refuses it. Copies
/// with the same long folder then still meet, in the folder in /tmp.
bool socket_fits(std::string_view folder, std::string_view identifier) {
  return folder.size() + 1 + identifier.size() + kSocketSuffix.size() <
         sizeof(sockaddr_un::sun_path);
}

}  // namespace

toolkit::Result<std::filesystem::path> runtime_folder(std::string_view identifier) {
  if (identifier.empty() || identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return toolkit::Error{"the application identifier cannot name a file"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && private_folder(runtime) && socket_fits(runtime, identifier))
    return std::filesystem::path(runtime);

  const std::string folder =
      "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
  // The same rule as every folder of the shell's own: a link planted in /tmp by someone else
  // must not lead us into their folder.
  if (auto made = os::make_private_folder(folder); !made)
    return toolkit::Error{"cannot use the folder " + folder + ": " + made.error().message};
  return std::filesystem::path(folder);
}

}  // namespace qv::single_instance

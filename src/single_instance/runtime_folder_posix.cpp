#include "single_instance/runtime_folder_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/app_folders.h"
#include "os/private_folder_posix.h"

namespace qv::single_instance {
namespace {

/// The runtime folder named by XDG_RUNTIME_DIR when it is usable as it is; it is the session's,
/// made by the system, so it is only judged, never made or changed.
os::UniqueFd session_runtime_folder(const char* path) {
  os::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700)
    return {};
  return fd;
}

/// The session's folder is taken only when the socket's path in it fits sockaddr_un's sun_path,
/// zero included: the guard reaches the socket through a descriptor either way, but a socket in
/// the session's folder can then also be reached by its path (ss, socat, a script), as such a
/// socket is expected to be.
bool socket_fits(std::string_view folder, std::string_view identifier) {
  return folder.size() + 1 + identifier.size() + kSocketSuffix.size() <
         sizeof(sockaddr_un::sun_path);
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string host_folder_name(std::string_view host_name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name = "runtime-";
  for (const char c : host_name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_') {
      name += c;
    } else {
      name += '%';
      name += kDigits[byte >> 4];
      name += kDigits[byte & 0xF];
    }
  }
  return name;
}

os::Result<RuntimeFolder> runtime_folder(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return os::Error{"the application identifier cannot name a file"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && socket_fits(runtime, identifier)) {
    if (os::UniqueFd fd = session_runtime_folder(runtime))
      return RuntimeFolder{.path = runtime, .folder = std::move(fd)};
  }

  // Not /tmp: another user may make any name there first, and then this user could not start.
  const auto cache = os::app_cache_folder(identifier);
  if (!cache)
    return os::Error{
        "no folder for the lock and the socket: XDG_RUNTIME_DIR is not usable "
        "and no home folder is known"};
  auto application = os::open_private_folder(*cache);
  if (!application)
    return os::Error{"cannot use the folder " + cache->string() + ": " +
                     application.error().message};
  const std::string name = host_folder_name(host_name());
  auto own = os::open_private_folder_in(*application, name);
  if (!own)
    return os::Error{"cannot use the folder " + (*cache / name).string() + ": " +
                     own.error().message};
  return RuntimeFolder{.path = *cache / name, .folder = std::move(*own)};
}

}  // namespace qv::single_instance

#include "toolkit/gtk/loopback_resolver.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/own_variables_posix.h"
#include "os/program_dir.h"

namespace qv::toolkit::gtk {

void keep_loopback_direct() {
  auto program = os::program_dir();
  if (!program) return;
  const std::filesystem::path folder = *program / kLoopbackResolverFolder;
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / kLoopbackResolverFile, error)) return;
  // GIO splits the list at colons: a part of a folder named with one would be a folder of
  // modules GIO loads.
  if (folder.native().find(':') != std::string::npos) return;
  // The user's own module folders stay, after this one.
  std::string modules = folder.native();
  if (const char* users = std::getenv("GIO_EXTRA_MODULES"); users && *users)
    modules += std::string(":") + users;
  os::set_own_variable("GIO_EXTRA_MODULES", modules);
  // A resolver the user names would be GIO's choice over this one; this one hands it the
  // lookups instead.
  if (const char* named = std::getenv("GIO_USE_PROXY_RESOLVER");
      named && *named && std::string(named) != kLoopbackResolverName) {
    os::set_own_variable(kUsersResolverVariable, named);
    os::set_own_variable("GIO_USE_PROXY_RESOLVER", kLoopbackResolverName);
  }
}

}  // namespace qv::toolkit::gtk

// Outside links on Linux: GIO starts the desktop's default program for the scheme.
#include "links/open_external.h"

#include <gio/gio.h>

#include "os/own_variables_posix.h"

namespace qv::links {
namespace {

/// The handler gets what the shell set for itself alone as the user had it.
GAppLaunchContext* users_launch() {
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const auto& [name, value] : os::users_variables()) {
    if (value)
      g_app_launch_context_setenv(launch, name.c_str(), value->c_str());
    else
      g_app_launch_context_unsetenv(launch, name.c_str());
  }
  return launch;
}

}  // namespace

std::string launch_default_handler(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GAppLaunchContext) launch = users_launch();
  // GIO finds the desktop entry registered for the scheme and starts its program directly,
  // the address standing as one element of its argument vector.
  if (g_app_info_launch_default_for_uri(uri.c_str(), launch, &error)) return {};
  return error ? error->message : "no program opens it";
}

os::Status open_file(const std::filesystem::path& file) {
  g_autoptr(GError) error = nullptr;
  // From the path's bytes as they are: the address names exactly this file whatever its name.
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr)
    return os::Error{"g_filename_to_uri", error ? error->code : 0,
                     error ? error->message : "the path cannot be an address"};
  g_autoptr(GAppLaunchContext) launch = users_launch();
  if (g_app_info_launch_default_for_uri(uri, launch, &error)) return os::Ok{};
  return os::Error{"g_app_info_launch_default_for_uri", error ? error->code : 0,
                   error ? error->message : "no program opens it"};
}

}  // namespace qv::links

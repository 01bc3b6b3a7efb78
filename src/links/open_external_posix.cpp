// Outside links on Linux: GIO starts the desktop's default program for the scheme.
#include "links/open_external.h"

#include <gio/gio.h>

namespace qv::links {

std::string launch_default_handler(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  // GIO finds the desktop entry registered for the scheme and starts its program directly,
  // the address standing as one element of its argument vector.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return error ? error->message : "no program opens it";
}

os::Status open_file(const std::filesystem::path& file) {
  g_autoptr(GError) error = nullptr;
  // From the path's bytes as they are: the address names exactly this file whatever its name.
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr)
    return os::Error{"g_filename_to_uri", error ? error->code : 0,
                     error ? error->message : "the path cannot be an address"};
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return os::Ok{};
  return os::Error{"g_app_info_launch_default_for_uri", error ? error->code : 0,
                   error ? error->message : "no program opens it"};
}

}  // namespace qv::links

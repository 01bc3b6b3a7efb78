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

}  // namespace qv::links

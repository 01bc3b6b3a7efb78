#include "links/open_external.h"

#include <gio/gio.h>

#include "links/desktop_address.h"

namespace qv::links {

std::string launch_default_handler(const std::string& uri) {
  GError* error = nullptr;
  // GIO finds the desktop entry registered for the scheme and starts its program directly,
  // the address standing as one element of its argument vector.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string why = error ? error->message : "no program opens it";
  if (error) g_error_free(error);
  return why;
}

void open_external(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  if (!may_hand_to_desktop(url)) return;
  (void)launch_default_handler(url.href());
}

}  // namespace qv::links

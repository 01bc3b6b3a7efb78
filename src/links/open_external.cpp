// The rule for handing an address to the desktop, the same on every system; starting the
// handler is the system's (open_external_posix.cpp, open_external_win32.cpp).
#include "links/open_external.h"

#include "links/desktop_address.h"

namespace qv::links {

void open_external(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  if (!may_hand_to_desktop(url)) return;
  (void)launch_default_handler(url.href());
}

}  // namespace qv::links

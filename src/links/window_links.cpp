#include "links/window_links.h"

#include "links/open_external.h"

namespace qv::links {

bool main_window_may_load(const url::Url& target, std::string_view asset_scheme) {
  const std::string_view scheme = target.scheme();
  return scheme == "http" || scheme == "https" || scheme == asset_scheme || scheme == "about" ||
         scheme == "data" || scheme == "blob";
}

toolkit::NavigationFilter main_window_filter(std::string asset_scheme) {
  return [asset_scheme = std::move(asset_scheme)](const toolkit::Navigation& to) {
    // The asset origin's pages show the shell's own Notices: a page of the agents server, or
    // of a site it led to, must not put one of its own making in front of the user.
    if (to.url.scheme() == asset_scheme && !to.by_application) return false;
    return !to.top_frame || main_window_may_load(to.url, asset_scheme);
  };
}

toolkit::NewWindowHandler new_window_handler() {
  return [](const url::Url& target) { open_external(target); };
}

}  // namespace qv::links

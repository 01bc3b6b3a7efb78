#include "links/window_links.h"

#include "config/identity.h"
#include "links/open_external.h"

namespace qv::links {

bool main_window_may_load(const url::Url& target) {
  const std::string_view scheme = target.scheme();
  return scheme == "http" || scheme == "https" || scheme == config::kAssetScheme ||
         scheme == "about" || scheme == "data" || scheme == "blob";
}

toolkit::NavigationFilter main_window_filter() {
  return [](const toolkit::Navigation& to) {
    return !to.top_frame || main_window_may_load(to.url);
  };
}

toolkit::NewWindowHandler new_window_handler() {
  return [](const url::Url& target) { open_external(target); };
}

}  // namespace qv::links

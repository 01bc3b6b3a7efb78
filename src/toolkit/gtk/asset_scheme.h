// The asset origin's URI scheme in WebKit: secure, CORS-enabled, answered from the embedded
// table (toolkit/asset_origin.h).
#pragma once

#include <webkit2/webkit2.h>

#include "toolkit/app_config.h"

namespace qv::toolkit::gtk {

/// Registers the scheme of `config` on `context`; `config` outlives the context.
void register_asset_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace qv::toolkit::gtk

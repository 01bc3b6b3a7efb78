// Which addresses may be handed to the desktop's programs at all, whichever way they come
// (the pages' open request, a page's request for a new window). Each way keeps its own rule
// of schemes; this one looks inside the address.
#pragma once

#include "url/url.h"

namespace qv::links {

/// False for a mailto: address whose query has a parameter named "attach" or "attachment"
/// (ASCII case ignored, percent-decoding undone, as often as it is nested; parameters split
/// at "&" and ";", the name ending at the first "="): some mail programs attach the local file
/// such a parameter names, and the address may come from any frame. True for anything else.
/// `address` is taken as the URL parser serialises it. Pure; any thread.
bool may_hand_to_desktop(const url::Url& address);

}  // namespace qv::links

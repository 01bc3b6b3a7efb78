// The URL opener: a service of the toolkit that puts a link-click interceptor into the top
// frame of every page and answers the pages' open request by handing the address to the
// desktop's default handler. The open request's command name is the shell's to choose; it is
// handed to each function here.
//
// Who may send the open request: pages of the origins the configuration names for it (the
// asset origin), and pages of the origin of the agents server's current link, which changes
// at each hand-over and is set with set_current_link.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/application.h"
#include "toolkit/service.h"
#include "url/url.h"

namespace qv::links {

/// Starts the handler for an address; returns the refusal in words, or an empty text.
using Launcher = std::function<std::string(const std::string& uri)>;

/// The addresses the open request may open: "mailto:*", "tel:*", "http://*", "https://*",
/// matched against the address as the URL parser serialises it.
bool in_open_scope(std::string_view address);

/// The interceptor, a page script: a primary-button click (no Meta or Alt, default not yet
/// prevented) on an anchor, or inside one through shadow trees, whose target ("_blank", from
/// the anchor or else the document's base element) or a held Ctrl or Shift asks for a new
/// window, to an http, https, mailto or tel address, is taken from the page: its default is
/// prevented and the address goes to the host in the open request (`open_command`), as the
/// page resolved it.
std::string interceptor_script(std::string_view open_command);

/// The service, answering `open_command`. `launch` opens an address (the desktop's default
/// handler, unless given). Only the first request that names an address after a click or key
/// press in its window, sent while the page had the user's activation, goes on to be judged
/// and opened (Application::spend_user_activation); the others are refused.
std::unique_ptr<toolkit::Service> make_url_opener(std::string open_command, Launcher launch = {});

/// Lets pages of `link`'s origin send the open request, in place of the previous link's.
/// The shell calls it with each link of the agents server (the first, and after each
/// hand-over). Event-loop thread; fails as Application::grant_command fails.
os::Status set_current_link(toolkit::Application& app, std::string_view open_command,
                            const url::Url& link);

/// Takes back what set_current_link gave: no page of the agents server's origin may send the
/// open request until the next link. The shell calls it when that link's server has ended.
os::Status clear_current_link(toolkit::Application& app, std::string_view open_command);

}  // namespace qv::links

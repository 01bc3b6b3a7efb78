#include "links/url_opener.h"

#include <nlohmann/json.hpp>

#include <array>

#include "links/desktop_address.h"
#include "links/open_external.h"
#include "text/script_string.h"
#include "toolkit/command_origin.h"

namespace qv::links {
namespace {

constexpr std::array<std::string_view, 4> kOpenScope = {"mailto:*", "tel:*", "http://*",
                                                        "https://*"};

/// `text` against `pattern`, whose '*' stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Runs in the toolkit's script world, beside the bridge: the page cannot remove or replace
// the listener, and sees nothing of it but the prevented default. Listens on the window in
// the bubbling phase, so that the page's own handlers on the way have had their say.
constexpr char kInterceptor[] = R"js((() => {
  const bridge = globalThis.__QV__;
  if (!bridge) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.hasAttribute("href")) return;
    const base = document.querySelector("base[target]");
    const target = anchor.hasAttribute("target") ? anchor.getAttribute("target")
                 : base ? base.getAttribute("target") : "";
    if (target.toLowerCase() !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try { address = new URL(anchor.href); } catch (_) { return; }
    if (!schemes.includes(address.protocol)) return;
    event.preventDefault();
    bridge.invoke(@COMMAND@, address.href).catch(() => {});
  });
})();)js";

class UrlOpener final : public toolkit::Service {
 public:
  UrlOpener(std::string open_command, Launcher launch)
      : open_command_(std::move(open_command)), launch_(std::move(launch)) {}

  os::Status init(toolkit::ServiceContext& context) override {
    context.add_page_script(interceptor_script(open_command_));
    context.add_command(open_command_, [launch = launch_](const toolkit::AppHandle& app,
                                                          const toolkit::CommandCall& call,
                                                          toolkit::CommandResponder reply) {
      reply.send(open_request(launch, *app, call));
    });
    return os::ok_status();
  }

 private:
  static toolkit::CommandReply open_request(const Launcher& launch, toolkit::Application& app,
                                            const toolkit::CommandCall& call) {
    const auto argument = nlohmann::json::parse(call.args_json, nullptr, false);
    if (!argument.is_string())
      return toolkit::CommandReply::error("the open request takes one address");
    const auto address = url::Url::parse(argument.get<std::string>());
    if (!address) return toolkit::CommandReply::error("not an address");
    // One click or key press, one address, whichever way the page asks (new windows too); an
    // address that is refused below has had its click all the same.
    if (!app.spend_user_activation(call))
      return toolkit::CommandReply::error("dropped: one click or key press opens one address");
    // What was checked is what is opened: the parser's serialisation, the same text the
    // page's own parser gives for any address it would send.
    const std::string& href = address->href();
    if (!in_open_scope(href) || !may_hand_to_desktop(*address))
      return toolkit::CommandReply::error("not allowed to open " + href);
    const std::string refusal = launch(href);
    if (!refusal.empty())
      return toolkit::CommandReply::error("cannot open " + href + ": " + refusal);
    return toolkit::CommandReply::value("null");
  }

  std::string open_command_;
  Launcher launch_;
};

}  // namespace

bool in_open_scope(std::string_view address) {
  for (std::string_view pattern : kOpenScope)
    if (glob_match(pattern, address)) return true;
  return false;
}

std::string interceptor_script(std::string_view open_command) {
  std::string script = kInterceptor;
  const std::string command = text::script_string(open_command);
  script.replace(script.find("@COMMAND@"), 9, command);
  return script;
}

std::unique_ptr<toolkit::Service> make_url_opener(std::string open_command, Launcher launch) {
  if (!launch) launch = launch_default_handler;
  return std::make_unique<UrlOpener>(std::move(open_command), std::move(launch));
}

os::Status set_current_link(toolkit::Application& app, std::string_view open_command,
                            const url::Url& link) {
  return app.grant_command(open_command, {toolkit::command_origin(link)});
}

os::Status clear_current_link(toolkit::Application& app, std::string_view open_command) {
  return app.grant_command(open_command, {});
}

}  // namespace qv::links

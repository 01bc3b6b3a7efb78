// What a window may load and what becomes of a page's request for a new window.
#include "toolkit/gtk/window.h"

namespace qv::toolkit::gtk {
namespace {

std::optional<url::Url> parse_uri(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  return url::Url::parse(uri);
}

}  // namespace

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const auto target = parse_uri(webkit_uri_request_get_uri(
      webkit_navigation_action_get_request(action)));

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page ever gets a second webview window; the handler may send it elsewhere.
    if (target && w->new_window_handler) w->new_window_handler(*target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!w->navigation_filter) return FALSE;
  if (target && w->navigation_filter(Navigation{*target, true})) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkApp::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto target = parse_uri(webkit_uri_request_get_uri(
      webkit_navigation_action_get_request(action)));
  if (target && w->new_window_handler) w->new_window_handler(*target);
  return nullptr;  // refuse: WebKit makes no window either
}

}  // namespace qv::toolkit::gtk

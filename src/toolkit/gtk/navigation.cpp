// What a window may load and what becomes of a page's request for a new window.
//
// The asset origin's pages speak for the application (a Notice, the loading state) and may send
// what the configuration lets them send. So only the application's own loads reach them: a page
// that sends its window there (a link, a form, a script, a redirect, a frame) is refused, in
// every window, before the window's filter is asked. WebKitGTK tells the application's
// webkit_web_view_load_uri and a page's `location.href = ...` apart by nothing (both arrive as
// WEBKIT_NAVIGATION_TYPE_OTHER, without a user gesture), so each window remembers the addresses
// it was sent to (load, reload_after_crash) and takes the first decision for such an
// address as the application's.
#include <algorithm>
#include <utility>

#include "toolkit/gtk/native_window.h"

namespace qv::toolkit::gtk {
namespace {

std::optional<url::Url> parse_uri(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  return url::Url::parse(uri);
}

/// An address as loads are compared: as our parser writes it, or as given if it does not parse.
std::string comparable(const char* uri) {
  const auto parsed = parse_uri(uri);
  return parsed ? parsed->href() : std::string(uri ? uri : "");
}

/// The address of the history item the view shows, or null.
const char* shown_item_uri(WebKitWebView* view) {
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  return item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
}

}  // namespace

bool GtkNativeWindow::is_own_page(const char* uri) const {
  if (uri == nullptr) return false;
  const std::string& scheme = asset_scheme_;
  return g_ascii_strncasecmp(uri, scheme.c_str(), scheme.size()) == 0 && uri[scheme.size()] == ':';
}

bool GtkNativeWindow::may_travel(const char* to) const {
  // The application's own pages say what is true now (a Notice, the loading state): going back
  // or forward from one would show what is no longer true, perhaps a page of a server that has
  // gone and whose address someone else may hold now; going to one would show an old Notice.
  // Both the address the view reports and the item it shows count, so that a load under way
  // hides neither. (Within one document, from one Notice back to the one before, WebKit asks
  // nothing: the keys and the context menu offer no way back there, and the application's
  // pages never go back by themselves.)
  return to != nullptr && !is_own_page(to) && !is_own_page(webkit_web_view_get_uri(view_)) &&
         !is_own_page(shown_item_uri(view_));
}

void GtkNativeWindow::load(const std::string& uri) {
  reveal_.before_load();
  own_loads_.push_back(comparable(uri.c_str()));
  if (reveal_.hold_load(uri)) return;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkNativeWindow::reload_after_crash() {
  // WebKit makes this a new load in a new web process, which a page's script could also have
  // asked for: it is the application's, like load's.
  if (const char* uri = webkit_web_view_get_uri(view_)) own_loads_.push_back(comparable(uri));
  webkit_web_view_reload(view_);
}

bool GtkNativeWindow::take_own_load(WebKitNavigationAction* action, const char* uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
      webkit_navigation_action_is_redirect(action) ||
      webkit_navigation_action_is_user_gesture(action))
    return false;
  const auto it = std::find(own_loads_.begin(), own_loads_.end(), comparable(uri));
  if (it == own_loads_.end()) return false;
  // Older loads were replaced by this one; a late decision for one of them is a page's.
  own_loads_.erase(own_loads_.begin(), it + 1);
  return true;
}

bool GtkNativeWindow::may_navigate(WebKitNavigationAction* action, const char* uri,
                                   bool by_application) const {
  // A redirect is the server's word, whatever started the load (the view already reports the
  // redirect's address as its own then).
  if (webkit_navigation_action_is_redirect(action)) return !is_own_page(uri);
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      // history.back(), the context menu's Back and the Back key all arrive here.
      return may_travel(uri);
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      // A reload stays where the view is (or is on its way to, for a web process that died
      // during the first load): an own page only if the view is at one already.
      return !is_own_page(uri) || is_own_page(webkit_web_view_get_uri(view_));
    default:
      return by_application || !is_own_page(uri);
  }
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto target = parse_uri(uri);

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page ever gets a second webview window; the handler may send it elsewhere.
    if (target)
      w->host_.new_window_requested(*target, webkit_navigation_action_is_user_gesture(action));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool by_application = w->take_own_load(action, uri);
  if (!w->may_navigate(action, uri, by_application)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The core's rule and the window's filter. Back and forward ask here too when the page
  // comes back from WebKit's page cache (the tests show it), so the cache needs no switch.
  if (target && w->host_.navigation_allowed(Navigation{*target, true, by_application})) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const auto target =
      parse_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // WebKit counts every window.open of one click handler as the user's; the host's rule lets
  // only the first through.
  if (target)
    w->host_.new_window_requested(*target, webkit_navigation_action_is_user_gesture(action));
  return nullptr;  // refuse: WebKit makes no window either
}

gboolean GtkNativeWindow::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->is_own_page(webkit_web_view_get_uri(view))) return FALSE;
  // On the application's own pages nothing may travel: Back would leave a Notice for a page
  // that is no longer true, and Reload or Stop have nothing to offer there.
  GList* item = webkit_context_menu_get_items(menu);
  while (item != nullptr) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    item = item->next;  // before the entry goes
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  return FALSE;  // the rest shows (WebKitGTK shows no menu that is left empty)
}

}  // namespace qv::toolkit::gtk

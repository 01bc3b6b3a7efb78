#include "toolkit/gtk/web_context.h"

#include <cstdio>
#include <string>

#include "os/private_folder_posix.h"
#include "toolkit/gtk/asset_scheme.h"
#include "toolkit/gtk/command_channel.h"
#include "toolkit/gtk/downloads.h"
#include "toolkit/gtk/permissions.h"

namespace qv::toolkit::gtk {

os::Result<std::unique_ptr<WebContext>> WebContext::make(AppCore& core, WebSandboxCheck& sandbox) {
  const AppConfig& config = core.config();
  std::unique_ptr<WebContext> web(new WebContext(core));
  web->settings_ = GRef<WebKitSettings>(webkit_settings_new());
  // Without a GPU, GL compositing doubles the time to first paint, costs tens of megabytes
  // and keeps a core busy for a CSS animation. The pages shown here need none of it.
  webkit_settings_set_hardware_acceleration_policy(web->settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Cookies and local storage of the pages shown live in the application's own folders and
  // outlast the run, as a browser's would.
  GUniquePtr<char> data_dir(
      g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
  GUniquePtr<char> cache_dir(
      g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
  // They are the user's alone: WebKit would make them readable by everyone. Made here first,
  // and a folder of an earlier run made private too. The variables naming them may point into
  // a folder others can write in: a link there, or a folder of someone else's, would put the
  // cookies where others read them, so the shell does not start with either.
  for (const char* dir : {data_dir.get(), cache_dir.get()}) {
    if (auto made = os::make_private_folder(dir); !made)
      return os::Error{std::string("cannot use the folder ") + dir + ": " + made.error().message};
  }
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  GUniquePtr<char> cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web->context_ =
      GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = web->context_.get();
  // Each web process in namespaces of its own, with only what WebKit lets it see. Decided
  // before the first web process starts; where bubblewrap cannot start, WebKit would end the
  // whole program at that moment, so the pages then run as before and the user is told.
  if (auto why = sandbox.problem()) {
    std::fprintf(stderr, "%s: the pages run without their sandbox: %s\n",
                 config.product_name.c_str(), why->c_str());
    std::fflush(stderr);
  } else {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  handle_downloads(context);
  initialize_notification_permissions(context, core);
  register_asset_scheme(context, config);
  return web;
}

GRef<WebKitWebView> WebContext::make_view() {
  GRef<WebKitUserContentManager> manager = make_content_manager(core_.page_scripts());
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                              settings_.get(), "user-content-manager", manager.get(), nullptr));
  if (widget == nullptr) return {};
  return GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
}

}  // namespace qv::toolkit::gtk

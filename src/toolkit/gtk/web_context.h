// WebKit's web context of the application: the pages' storage in the application's own private
// folders, the web-process sandbox, the asset scheme, downloads, notification permissions and
// the views made in it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "toolkit/app_core.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/notifier.h"
#include "toolkit/gtk/web_sandbox.h"

namespace qv::toolkit::gtk {

class WebContext {
 public:
  /// After gtk_init. Fails when the storage folders cannot be made private. `core` outlives it.
  static os::Result<std::unique_ptr<WebContext>> make(AppCore& core, WebSandboxCheck& sandbox);

  /// A new view in this context, with a content manager of its own (command_channel.h); null
  /// when WebKit makes none.
  GRef<WebKitWebView> make_view();
  Notifier& notifier() { return notifier_; }

 private:
  explicit WebContext(AppCore& core) : core_(core), notifier_(core) {}

  AppCore& core_;
  GRef<WebKitSettings> settings_;
  GRef<WebKitWebContext> context_;
  Notifier notifier_;
};

}  // namespace qv::toolkit::gtk

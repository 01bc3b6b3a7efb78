// Desktop notifications of the pages, sent through GIO (GNotification), which picks the
// desktop's service (the freedesktop one, GNOME's, or a portal). Its GApplication is made on
// the first notification, so a run that shows none never pays for the bus round trips.
// Event-loop thread.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <string_view>

#include "toolkit/app_core.h"
#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {

class Notifier {
 public:
  /// `app` outlives the notifier; a click brings the window of the notification's page forward.
  explicit Notifier(AppCore& app) : app_(app) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Shows `notification` of a page of the window `label` on the desktop, until the page
  /// closes it or goes. Nothing happens when the desktop has no way to show it.
  void show(WebKitNotification* notification, const std::string& label);

 private:
  /// The GApplication that sends notifications, made and registered on first use; null when
  /// it cannot be.
  GApplication* application();
  GRef<GApplication> registered(GApplicationFlags flags);
  void activated(std::string_view id);
  static void on_closed(WebKitNotification* notification, gpointer self);

  AppCore& app_;
  GRef<GApplication> application_;
  struct Shown {
    GRef<WebKitNotification> notification;
    std::string label;  ///< the window whose page showed it
  };
  /// Notifications on the desktop now, by the id they were sent with.
  std::map<std::string, Shown, std::less<>> shown_;
  unsigned sent_ = 0;
};

}  // namespace qv::toolkit::gtk

// The GLib main loop that the GTK backend runs, the calls queued on it, and the signals by
// which the system asks the process to end (SIGTERM, SIGINT, SIGHUP).
#pragma once

#include <glib.h>

#include <functional>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/gtk/gobject_ptr.h"

namespace qv::toolkit::gtk {

class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Any thread (GLib's sources may be added from any).
  static void call_later(LoopSlot slot, std::function<bool()> work);
  void run();
  void quit();
  void listen_for_quit(std::function<void()> quit);
  /// Removes the signal sources and gives the signals their default action back.
  void stop_listening_for_quit();

 private:
  GMainLoopPtr loop_;
  std::function<void()> quit_;
  std::vector<guint> signal_sources_;
};

}  // namespace qv::toolkit::gtk

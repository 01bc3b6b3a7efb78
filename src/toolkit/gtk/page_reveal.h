// How a window whose first frame the shell draws (LoadingFrame) comes to show its page.
//
// The drawing lies over the view from the start. The window's first load waits until the
// drawing has gone to the display, since starting the page's web process holds the event loop
// a while. The drawing goes when the page has painted, or at once when a later load (a Notice)
// comes, which is for the page to show. A page load that finished meanwhile is told to the
// host only once the window has been drawn without the drawing: what the host does on a load
// may hold the event loop (a view made ahead for the next window starts its web process), and
// until then that would hold up the page's painted request or the frame that shows the page.
//
// A window without a drawing has a PageReveal too, which holds nothing back. The window owns it
// and forwards it the three things it hears (a load, a finished load, its own drawing);
// GtkNativeWindow::connect_signals() connects the signals for it. Event-loop thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "toolkit/backend.h"
#include "toolkit/gtk/loading_frame.h"

namespace qv::toolkit::gtk {

class PageReveal {
 public:
  /// For `window` and its `view`, under `drawing` (null: nothing is held back). `host`
  /// outlives it; so do the widgets, or stop() is called before they go.
  PageReveal(GtkWidget* window, WebKitWebView* view, WindowHost& host,
             std::unique_ptr<LoadingFrame> drawing);
  ~PageReveal();
  PageReveal(const PageReveal&) = delete;
  PageReveal& operator=(const PageReveal&) = delete;

  /// The drawing while it lies over the view; null once it has gone, or without one.
  LoadingFrame* drawing() const { return drawing_.get(); }

  /// The window is about to load: a later load than its first takes the drawing away.
  void before_load();
  /// True when `uri`, the window's first load, waits for the drawing to reach the display; it
  /// is started from here then. False: the window loads it now.
  bool hold_load(const std::string& uri);
  /// The load waiting for the drawing, if any: the window's address already.
  const std::optional<std::string>& held_load() const { return held_load_; }
  /// A page of the view has finished loading. True when the host hears of it from here, later.
  bool hold_page_loaded();
  /// The window has been drawn (its "draw" signal, after its own handler).
  void window_drawn();
  /// The window's signals are going: nothing queued here runs any more.
  void stop();

 private:
  /// The page has painted (LoadingFrame::when_painted): the drawing goes.
  void page_painted();
  /// Takes the drawing away and waits for the window to be drawn without it.
  void reveal();
  /// The window has been drawn without the drawing: a held page load is told.
  void page_shown();
  static gboolean tell_held_page_loaded(gpointer self);
  /// Starts the load that waited for the drawing, if any.
  void start_held_load();

  GtkWidget* window_;
  WebKitWebView* view_;
  WindowHost& host_;
  std::unique_ptr<LoadingFrame> drawing_;
  /// before_load() has been called before.
  bool loaded_before_ = false;
  std::optional<std::string> held_load_;
  /// A page finished loading before the window showed it; the host hears of it after that.
  bool page_loaded_unseen_ = false;
  /// The drawing has gone: the next drawing of the window shows the page.
  bool waiting_for_page_frame_ = false;
  /// The idle callback that tells the host of a held page load (0 when none is queued).
  guint held_page_loaded_report_ = 0;
};

}  // namespace qv::toolkit::gtk

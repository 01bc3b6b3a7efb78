#include "toolkit/gtk/page_reveal.h"

#include <utility>

#include "toolkit/gtk/gtk_backend.h"

namespace qv::toolkit::gtk {

PageReveal::PageReveal(GtkWidget* window, WebKitWebView* view, WindowHost& host,
                       std::unique_ptr<LoadingFrame> drawing)
    : window_(window), view_(view), host_(host), drawing_(std::move(drawing)) {
  if (drawing_) drawing_->when_painted([this] { page_painted(); });
}

PageReveal::~PageReveal() { stop(); }

void PageReveal::stop() {
  waiting_for_page_frame_ = false;
  if (held_page_loaded_report_ != 0) g_source_remove(std::exchange(held_page_loaded_report_, 0));
}

void PageReveal::before_load() {
  // A later load than the window's first (a Notice) is for the page to show at once: the
  // drawing would hide it.
  if (std::exchange(loaded_before_, true)) reveal();
}

bool PageReveal::hold_load(const std::string& uri) {
  if (!drawing_) return false;
  // Starting the page's web process blocks for a while (WebKit starts its sandbox and waits
  // for it): the first frame goes to the display first.
  held_load_ = uri;
  drawing_->after_first_draw([this] { start_held_load(); });
  return true;
}

void PageReveal::start_held_load() {
  if (!held_load_) return;
  const std::string uri = std::move(*held_load_);
  held_load_.reset();
  webkit_web_view_load_uri(view_, uri.c_str());
}

bool PageReveal::hold_page_loaded() {
  if (!drawing_ && !waiting_for_page_frame_) return false;
  page_loaded_unseen_ = true;
  return true;
}

void PageReveal::page_painted() {
  // The request carries nothing to trust or check: whichever page of this window asked has
  // painted, and the drawing only ever goes. Said (on standard output, where GLib writes debug
  // messages) with G_MESSAGES_DEBUG=quorvane-loomery, for timing a start from outside: the
  // page's pixels and the drawing's are the same, so a picture cannot tell when one replaced
  // the other.
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "the loading page has painted");
  reveal();
}

void PageReveal::reveal() {
  if (!drawing_) return;
  // A first load still waiting for the first frame starts now, before whatever comes next.
  drawing_->after_first_draw(nullptr);
  start_held_load();
  // Hidden now: the next frame GTK draws shows the view. Freed once the current callback has
  // returned, since it may be WebKit's emission of the painted message, whose handler the
  // drawing's end unregisters.
  gtk_widget_hide(drawing_->widget());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer frame) -> gboolean {
        delete static_cast<LoadingFrame*>(frame);
        return G_SOURCE_REMOVE;
      },
      drawing_.release(), nullptr);
  if (!gtk_widget_get_realized(window_)) {  // no frame will come
    page_shown();
    return;
  }
  waiting_for_page_frame_ = true;
  gtk_widget_queue_draw(window_);
}

void PageReveal::window_drawn() {
  if (std::exchange(waiting_for_page_frame_, false)) page_shown();
}

void PageReveal::page_shown() {
  // Told once the main loop has sent the frame to the display (an idle callback runs after).
  if (std::exchange(page_loaded_unseen_, false))
    held_page_loaded_report_ = g_idle_add(&tell_held_page_loaded, this);
}

gboolean PageReveal::tell_held_page_loaded(gpointer self) {
  auto* reveal = static_cast<PageReveal*>(self);
  reveal->held_page_loaded_report_ = 0;
  reveal->host_.page_loaded();
  return G_SOURCE_REMOVE;
}

}  // namespace qv::toolkit::gtk

// The GTK 3 + WebKitGTK 4.1 backend: the display, the event loop, the web context, and the
// windows (native_window.h). Only the event-loop thread (the main thread) touches GTK.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "toolkit/app_core.h"
#include "toolkit/backend.h"
#include "toolkit/gtk/event_loop.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/web_context.h"

namespace qv::toolkit::gtk {

/// GLib's log domain of the toolkit's messages: G_MESSAGES_DEBUG=quorvane-loomery shows them.
inline constexpr char kLogDomain[] = "quorvane-loomery";

class GtkBackend final : public Backend {
 public:
  void prepare(const AppConfig& config) override;
  os::Status open_display() override;
  os::Status open(AppCore& core) override;

  void call_later(LoopSlot slot, std::function<bool()> work) override;
  void run_loop() override { loop_.run(); }
  void quit_loop() override { loop_.quit(); }
  void listen_for_quit(std::function<void()> quit) override;
  void stop_listening_for_quit() override { loop_.stop_listening_for_quit(); }
  void flush() override;

  bool prefers_dark() const override;
  os::Result<std::unique_ptr<NativeWindow>> make_window(const WindowSettings& settings,
                                                        const WindowLook& look,
                                                        WindowHost& host) override;
  bool has_prepared_view() const override { return bool(prepared_view_); }
  void prepare_view() override;

  std::vector<PhysicalRect> monitors() const override;
  bool can_position_windows() const override;
  os::Status set_clipboard_text(std::string_view text) override;
  void debug_log(std::string_view line) override;
  std::string webview_version() const override;

 private:
  AppCore* core_ = nullptr;
  /// Started with the display, answered while WebKit is set up; gone once it has answered.
  std::optional<WebSandboxCheck> sandbox_check_;
  std::string identifier_;  // the window class, as prepare() was given it
  EventLoop loop_;
  std::unique_ptr<WebContext> web_;
  /// A view made ahead of time for the next window, its web process started.
  GRef<WebKitWebView> prepared_view_;
};

}  // namespace qv::toolkit::gtk

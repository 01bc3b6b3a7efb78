// A backend without a display for the core's tests: its loop is a queue of calls, its windows
// record what they are asked, and everything it is asked goes to one shared log, so that a
// test can read the order of what happened.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/app_core.h"
#include "toolkit/backend.h"

namespace qv::toolkit::testing {

using Log = std::vector<std::string>;

class FakeWindow final : public NativeWindow {
 public:
  FakeWindow(WindowHost& host, std::shared_ptr<Log> log) : host_(&host), log_(std::move(log)) {}
  ~FakeWindow() override { say("freed"); }

  /// The host as the backend's callbacks reach it; null once detached.
  WindowHost* host() const { return host_; }

  void detach() override {
    say("detached");
    host_ = nullptr;
  }
  void load(const std::string& uri) override {
    say("load " + uri);
    shown_ = uri;
  }
  void reload_after_crash() override { say("reload"); }
  void realize() override {}
  void show_first() override { say("shown"); }
  void show() override {}
  void hide() override { say("hidden"); }
  void unminimize() override {}
  void focus() override {}
  void present(std::string_view) override {}
  std::optional<std::string> current_url() const override { return shown_; }
  bool run_script(std::string_view script) override {
    say("script " + std::string(script));
    return true;
  }
  PhysicalPosition outer_position() const override { return {}; }
  void set_outer_position(PhysicalPosition) override {}
  PhysicalSize inner_size() const override { return {}; }
  void set_inner_size(PhysicalSize) override {}
  bool is_maximized() const override { return false; }
  void set_maximized(bool) override {}
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  bool is_decorated() const override { return true; }
  void set_decorated(bool) override {}
  bool is_fullscreen() const override { return false; }
  void set_fullscreen(bool) override {}
  double zoom() const override { return 1.0; }
  void set_zoom(double) override {}

 private:
  void say(const std::string& what) { log_->push_back("window " + label_ + " " + what); }

  WindowHost* host_;
  std::shared_ptr<Log> log_;
  std::string label_ = host_->label();
  /// The last load's address: the fake's pages load at once.
  std::optional<std::string> shown_;
};

class FakeBackend final : public Backend {
 public:
  /// What the test reaches after the core has taken the backend.
  struct Probe {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::map<std::string, FakeWindow*> windows;  ///< the last window made for each label
    os::Status open_display_result = os::ok_status();
    os::Status open_result = os::ok_status();
    bool prefers_dark = false;
    bool prepared_view = false;
    std::function<void()> quit;  ///< the system's request to end, while listened for
    /// The loop: calls waiting, by slot (First, AfterCallbacks, Background).
    std::mutex lock;
    std::deque<std::pair<LoopSlot, std::function<bool()>>> calls;
    bool loop_quit = false;

    /// Runs the waiting calls, the earliest slot first, until none waits or the loop quits.
    void drain() {
      while (!loop_quit) {
        std::function<bool()> work;
        LoopSlot slot{};
        {
          std::lock_guard<std::mutex> hold(lock);
          auto next = calls.end();
          for (auto it = calls.begin(); it != calls.end(); ++it)
            if (next == calls.end() || it->first < next->first) next = it;
          if (next == calls.end()) return;
          slot = next->first;
          work = std::move(next->second);
          calls.erase(next);
        }
        if (work()) {
          std::lock_guard<std::mutex> hold(lock);
          calls.emplace_back(slot, std::move(work));
        }
      }
    }
    WindowHost& host(const std::string& label) { return *windows.at(label)->host(); }
  };

  explicit FakeBackend(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}

  void prepare(const AppConfig&) override { say("prepare"); }
  os::Status open_display() override {
    say("open_display");
    return probe_->open_display_result;
  }
  os::Status open(AppCore&) override {
    say("open");
    return probe_->open_result;
  }
  void call_later(LoopSlot slot, std::function<bool()> work) override {
    std::lock_guard<std::mutex> hold(probe_->lock);
    probe_->calls.emplace_back(slot, std::move(work));
  }
  void run_loop() override { probe_->drain(); }
  void quit_loop() override {
    say("quit loop");
    probe_->loop_quit = true;
  }
  void listen_for_quit(std::function<void()> quit) override { probe_->quit = std::move(quit); }
  void stop_listening_for_quit() override {
    say("stop listening");
    probe_->quit = nullptr;
  }
  void flush() override { say("flush"); }
  bool prefers_dark() const override { return probe_->prefers_dark; }
  os::Result<std::unique_ptr<NativeWindow>> make_window(const WindowSettings& settings,
                                                        const WindowLook& look,
                                                        WindowHost& host) override {
    say("make " + settings.label + " background " +
        (look.background ? std::to_string(look.background->value) : "none") +
        (look.first_frame ? std::string(" first frame ") + (look.dark ? "dark" : "light") : ""));
    auto window = std::make_unique<FakeWindow>(host, probe_->log);
    probe_->windows[settings.label] = window.get();
    probe_->prepared_view = false;  // taken by the window
    return std::unique_ptr<NativeWindow>(std::move(window));
  }
  bool has_prepared_view() const override { return probe_->prepared_view; }
  void prepare_view() override {
    say("prepare view");
    probe_->prepared_view = true;
  }
  std::vector<PhysicalRect> monitors() const override { return {}; }
  bool can_position_windows() const override { return true; }
  os::Status set_clipboard_text(std::string_view text) override {
    say("clipboard " + std::string(text));
    return os::ok_status();
  }
  void debug_log(std::string_view line) override { say("debug " + std::string(line)); }
  std::string webview_version() const override { return "FakeView 1.2.3"; }

 private:
  void say(const std::string& what) { probe_->log->push_back("backend " + what); }

  std::shared_ptr<Probe> probe_;
};

}  // namespace qv::toolkit::testing

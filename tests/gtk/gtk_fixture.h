// One toolkit application for the whole test binary (the display, WebKit's default context and
// its URI scheme can be set up only once per process), with a page script that reports what
// loading pages show, over the command channel.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "config/identity.h"
#include "links/url_opener.h"
#include "shell/card_actions.h"
#include "toolkit/app_core.h"
#include "toolkit/backend.h"

// From <gdk/gdkx.h>, whose X11 macros (None, Status, ...) would clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace qv::toolkit::testing {

using nlohmann::json;

/// GLib's criticals (a failed precondition in GTK, GLib or WebKit's API) end the test program,
/// from before the first test on. Only this process: the engine's own processes keep theirs.
inline const bool kCriticalsAreFatal = [] {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
  return true;
}();

/// Reports sent by pages, oldest first.
inline std::deque<json>& reports() {
  static std::deque<json> queue;
  return queue;
}

constexpr char kReporter[] = R"js((() => {
  if (location.protocol !== "loomery:") return;
  const snapshot = () => {
    const $ = (id) => document.getElementById(id);
    const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
    const body = $("err-body"), log = $("err-log"), spin = document.querySelector(".spin");
    const a = body.querySelector("a");
    return {
      failed: document.body.classList.contains("failed"),
      status: $("status").textContent,
      title: $("err-title").textContent,
      body: body.textContent,
      body_html: body.innerHTML,
      body_nodes: body.childNodes.length,
      link: a && { href: a.getAttribute("href"), target: a.getAttribute("target"),
                   rel: a.getAttribute("rel"), text: a.textContent },
      log: log.textContent,
      log_hidden: log.hidden,
      log_display: css(log, "display"),
      card_display: css(document.querySelector(".err"), "display"),
      spin_display: css(spin, "display"),
      spin_animation: css(spin, "animation-name"),
      spin_head: css(spin, "border-top-color"),
      background: css(document.body, "background-color"),
    };
  };
  const report = async () => {
    let refused = "";
    try { await window.__QV__.invoke("test.unlisted", {}); } catch (e) { refused = String(e.message || e); }
    window.__QV__.invoke("test.report", Object.assign(snapshot(), { refused }));
  };
  window.addEventListener("load", () => setTimeout(report, 0));
  window.addEventListener("hashchange", () => setTimeout(report, 0));
})();)js";

// On the loading page opened at "#policy-probe": puts an inline script without a digest and an
// image of a foreign origin into the page, then reports the policy violations the engine
// announced. It reports as soon as both are seen; when they are not, it waits out a generous
// deadline so that an engine that enforces nothing is reported, not timed out.
constexpr char kPolicyProbe[] = R"js((() => {
  if (location.protocol !== "loomery:" || location.hash !== "#policy-probe") return;
  const violations = [];
  let settled = false;
  const report = () => {
    if (settled) return;
    settled = true;
    window.__QV__.invoke("test.report", { policy: {
      violations, inline_ran: window.__qvProbeInlineRan === true } });
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
    const seen = (prefix) => violations.some((v) => v.directive.startsWith(prefix));
    if (seen("script-src") && seen("img-src")) setTimeout(report, 0);
  });
  window.addEventListener("load", () => {
    const script = document.createElement("script");
    script.textContent = "window.__qvProbeInlineRan = true;";
    document.body.appendChild(script);
    const image = document.createElement("img");
    image.src = "http://127.0.0.1:9/x.png";
    document.body.appendChild(image);
    setTimeout(report, 10000);
  });
})();)js";

class ReportService : public Service {
 public:
  os::Status init(ServiceContext& context) override {
    context.add_page_script(kReporter);
    context.add_page_script(kPolicyProbe);
    context.add_command("test.report",
                        [](const AppHandle&, const CommandCall& call, CommandResponder reply) {
                          reports().push_back(json::parse(call.args_json));
                          reply.resolve("true");
                        });
    // Registered but named by no permission: pages must be refused.
    context.add_command("test.unlisted",
                        [](const AppHandle&, const CommandCall&, CommandResponder reply) {
                          reply.resolve("\"should not run\"");
                        });
    return os::ok_status();
  }
};

/// A call that reached a test command: the command, the page it named, its argument, and
/// the address that the (one) window's view reported when the call was handled.
struct HandledCall {
  std::string command;
  std::string page;
  std::string args;
  std::string view;
};
inline std::vector<HandledCall>& handled() {
  static std::vector<HandledCall> calls;
  return calls;
}
/// What the URL opener handed to its launcher, oldest first.
inline std::vector<std::string>& launched() {
  static std::vector<std::string> uris;
  return uris;
}
/// What the cards' actions were asked to do: "run", "open <file>" (and the clipboard, which
/// the test reads from GTK).
inline std::vector<std::string>& card_actions_done() {
  static std::vector<std::string> done;
  return done;
}
/// The windows' owner of the shared application's cards.
inline const std::shared_ptr<shell::AppWindows>& card_windows() {
  static const std::shared_ptr<shell::AppWindows> windows =
      shell::AppWindows::make(std::make_shared<supervision::SupervisionState>());
  return windows;
}
/// The cards' records of the shared application.
inline notices::NoticeBoard& card_board() { return card_windows()->board(); }
/// Whether a second answer to one call was sent (it must not be).
inline bool& second_answer_sent() {
  static bool sent = false;
  return sent;
}

// For pages of http test servers: an element that receives a "qv-call" event names a command
// (data-command) and its argument (data-args, JSON, or data-kind for values JSON cannot
// carry); the outcome is posted to the page's own server at /result as "<id> ok:<json>" or
// "<id> error:<message>". The page's own script can only ask for a call this way: the bridge
// is out of its reach.
//
// On the loading page, a Notice link whose address has "qv-test-click" in it is clicked when
// the user clicks the page anywhere else, as if they had clicked the link itself.
constexpr char kCaller[] = R"js((() => {
  if (location.protocol === "loomery:") {
    addEventListener("click", (event) => {
      const link = document.querySelector("#err-body a");
      if (event.isTrusted && link && link.href.includes("qv-test-click")) link.click();
    });
    return;
  }
  if (location.protocol !== "http:") return;
  const argument = (el) => {
    switch (el.getAttribute("data-kind")) {
      case "bigint": return 10n;
      case "cycle": { const o = {}; o.self = o; return o; }
      case "function": return () => 1;
      case "none": return undefined;
      default: return JSON.parse(el.getAttribute("data-args") || "null");
    }
  };
  // "qv-loop": calls the commands of data-commands in turn, for ever, each after the answer
  // to the one before.
  document.addEventListener("qv-loop", async (event) => {
    const commands = event.target.getAttribute("data-commands").split(" ");
    for (let i = 0; ; i = (i + 1) % commands.length)
      await globalThis.__QV__.invoke(commands[i], null).catch(() => {});
  });
  document.addEventListener("qv-call", (event) => {
    const el = event.target;
    const send = (text) => fetch("/result", { method: "POST", body: el.id + " " + text });
    globalThis.__QV__.invoke(el.getAttribute("data-command"), argument(el)).then(
      (value) => send("ok:" + JSON.stringify(value)),
      (error) => send("error:" + String((error && error.message) || error)));
  });
})();)js";

class ChannelTestService : public Service {
 public:
  os::Status init(ServiceContext& context) override {
    context.add_page_script(kCaller);
    context.add_command("test.echo",
                        [](const AppHandle& app, const CommandCall& call, CommandResponder reply) {
                          record(call, app.get());
                          reply.resolve(std::string(call.args_json));
                        });
    // Answers after it has returned, from a task on the loop; not from another thread.
    context.add_command(
        "test.later", [](const AppHandle& app, const CommandCall& call, CommandResponder reply) {
          record(call);
          bool from_thread = true;
          std::thread([&] { from_thread = reply.resolve("\"from a thread\""); }).join();
          app->post([reply, from_thread] {
            reply.resolve(json{"later", from_thread}.dump());
            second_answer_sent() = reply.resolve("\"twice\"");
          });
        });
    context.add_command("test.witness",
                        [](const AppHandle& app, const CommandCall& call, CommandResponder reply) {
                          record(call, app.get());
                          reply.resolve("null");
                        });
    context.add_command("test.silent", [](const AppHandle&, const CommandCall& call,
                                          CommandResponder) { record(call); });
    // Dropped on another thread, unanswered.
    context.add_command("test.dropped",
                        [](const AppHandle&, const CommandCall& call, CommandResponder reply) {
                          record(call);
                          std::thread([kept = std::move(reply)] {}).detach();
                        });
    context.add_command("test.badjson",
                        [](const AppHandle&, const CommandCall& call, CommandResponder reply) {
                          record(call);
                          reply.resolve("{bad");
                        });
    return os::ok_status();
  }

 private:
  static void record(const CommandCall& call, Application* app = nullptr) {
    std::string view;
    if (app && app->window_labels().size() == 1)
      if (auto address = app->current_url(app->window_labels()[0])) view = *address;
    handled().push_back(
        {std::string(call.command), call.page.href(), std::string(call.args_json), view});
  }
};

/// The application, made on first use on the calling (main) thread. Null without a display.
inline std::shared_ptr<AppCore> shared_app() {
  EXPECT_TRUE(kCriticalsAreFatal);
  static std::shared_ptr<AppCore> app = [] {
    AppConfig config = config::build_configuration().app;
    config.permissions.push_back({"test.report", {config.asset_origin()}});
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<ReportService>());
    services.push_back(std::make_unique<ChannelTestService>());
    services.push_back(
        links::make_url_opener(std::string(qv::config::kOpenCommand), [](const std::string& uri) {
          launched().push_back(uri);
          return std::string();
        }));
    services.push_back(shell::make_card_actions({
        .windows = card_windows(),
        .start_run =
            [](const AppHandle&) {
              card_actions_done().push_back("run");
              return true;
            },
        .runtime = [] { return std::optional<std::filesystem::path>(); },
        .system_name = [] { return std::string("TestOS"); },
        .log_file = [] { return std::optional<std::filesystem::path>("/state/agents-server.log"); },
        .open_file =
            [](const std::filesystem::path& file) {
              card_actions_done().push_back("open " + file.string());
              return os::ok_status();
            },
    }));
    auto made =
        std::make_shared<AppCore>(std::move(config), std::move(services), nullptr, make_backend());
    return made->init().ok() ? made : nullptr;
  }();
  if (!app) ADD_FAILURE() << "needs a display: run under tests/with-xvfb.sh";
  return app;
}

/// A process as /proc lists it: its id, its parent's and its name (as the kernel cuts it).
struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  std::string name;
};

inline std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state parent ...: the name may hold blanks and parentheses itself.
    const auto first = line.find('('), last = line.rfind(')');
    if (first == line.npos || last == line.npos || last < first) continue;
    std::istringstream rest(line.substr(last + 1));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    found.push_back({std::stoi(name), parent, line.substr(first + 1, last - first - 1)});
  }
  return found;
}

/// This process's children: the web processes' sandboxes, among others.
inline std::set<pid_t> child_processes() {
  std::set<pid_t> found;
  for (const ProcessEntry& p : processes())
    if (p.parent == getpid()) found.insert(p.pid);
  return found;
}

// The web processes that this test process started: its descendants, since in WebKit's
// sandbox each one runs below a bubblewrap of its own.
inline std::vector<pid_t> web_processes() {
  std::multimap<pid_t, pid_t> children;  // parent -> child
  std::set<pid_t> web;
  for (const ProcessEntry& p : processes()) {
    children.emplace(p.parent, p.pid);
    if (p.name == "WebKitWebProces") web.insert(p.pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      if (web.count(it->second)) found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

/// Runs the main loop until `done` or 30 s have passed; returns `done()`.
inline bool iterate_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Wake at least every 50 ms, so that the deadline is seen even on a silent loop.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return done();
}

/// The oldest report a page has sent, waiting for one if none has come yet; an empty object
/// (and a test failure) when none comes.
inline json next_report() {
  auto& queue = reports();
  if (!iterate_until([&] { return !queue.empty(); })) {
    ADD_FAILURE() << "the page sent no report";
    return json::object();
  }
  json report = queue.front();
  queue.pop_front();
  return report;
}

/// The webview of the visible window titled `title`, or null. Test windows are titled with
/// their label.
inline WebKitWebView* view_of(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !found; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* t = gtk_window_get_title(window);
    if (!t || title != t || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return found;
}

/// Weak references to the GtkWindow and the webview of the visible window titled `title`:
/// each is cleared when GTK and WebKit have freed it.
class WindowWatch {
 public:
  explicit WindowWatch(const std::string& title) {
    if (WebKitWebView* found = view_of(title)) {
      view_ = found;
      window_ = gtk_widget_get_toplevel(GTK_WIDGET(found));
      watched_ = true;
    }
    for (gpointer* watched : {&view_, &window_})
      if (*watched) g_object_add_weak_pointer(G_OBJECT(*watched), watched);
  }
  ~WindowWatch() {
    for (gpointer* watched : {&view_, &window_})
      if (*watched) g_object_remove_weak_pointer(G_OBJECT(*watched), watched);
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  /// Whether a window was found to watch.
  bool watching() const { return watched_; }
  /// Runs the loop until both are freed; false when they are not within iterate_until's time.
  bool freed() {
    return iterate_until([this] { return window_ == nullptr && view_ == nullptr; });
  }

 private:
  gpointer view_ = nullptr;
  gpointer window_ = nullptr;
  bool watched_ = false;
};

/// A click of mouse button `button` (1 primary, 3 secondary) at (x, y) of the view in the
/// window titled `title`, delivered as the display delivers one: the page sees a trusted click
/// that may open windows, and the secondary button asks for the context menu.
inline void click_view(const char* title, double x, double y, guint button = 1) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* l = toplevels; l; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
      view = gtk_bin_get_child(GTK_BIN(l->data));
  g_list_free(toplevels);
  ASSERT_TRUE(view);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  const guint held = button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON3_MASK;
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
      event->motion.send_event = TRUE;
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.x = x;
      event->motion.y = y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = button;
      event->button.state = type == GDK_BUTTON_RELEASE ? held : 0;
    }
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

/// Gives the window of `view` the keyboard focus and presses `keys` (xdotool's names) on the
/// X server, as a user presses them.
inline void press_keys(WebKitWebView* view, const std::string& keys) {
  ASSERT_NE(view, nullptr);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(window); }));
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  const std::string command = "xdotool windowfocus --sync " + xid + " key --clearmodifiers " + keys;
  int status = -1;
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command;
}

/// Runs the main loop for `duration`, whatever happens.
inline void iterate_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  iterate_until([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace qv::toolkit::testing

// One toolkit application for the whole test binary (the display, WebKit's default context and
// its URI scheme can be set up only once per process), with a page script that reports what
// loading pages show, over the command channel.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "config/configuration.h"
#include "toolkit/gtk/gtk_app.h"

namespace qv::toolkit::testing {

using nlohmann::json;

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
  Status init(ServiceContext& context) override {
    context.add_page_script(kReporter);
    context.add_page_script(kPolicyProbe);
    context.add_command("test.report", [](const AppHandle&, const CommandCall& call) {
      reports().push_back(json::parse(call.args_json));
      return CommandReply::value("true");
    });
    // Registered but named by no permission: pages must be refused.
    context.add_command("test.unlisted", [](const AppHandle&, const CommandCall&) {
      return CommandReply::value("\"should not run\"");
    });
    return ok_status();
  }
};

/// The application, made on first use on the calling (main) thread. Null without a display.
inline std::shared_ptr<gtk::GtkApp> shared_app() {
  static std::shared_ptr<gtk::GtkApp> app = [] {
    AppConfig config = config::build_configuration().app;
    config.permissions.push_back({"test.report", {config.asset_origin()}});
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<ReportService>());
    auto made = std::make_shared<gtk::GtkApp>(std::move(config), std::move(services), nullptr);
    return made->init().ok() ? made : nullptr;
  }();
  if (!app) ADD_FAILURE() << "needs a display: run under tests/with-xvfb.sh";
  return app;
}

/// Runs the main loop until `done` or 30 s have passed; returns `done()`.
inline bool iterate_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Wake at least every 50 ms, so that the deadline is seen even on a silent loop.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return done();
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

/// Runs the main loop for `duration`, whatever happens.
inline void iterate_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  iterate_until([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace qv::toolkit::testing

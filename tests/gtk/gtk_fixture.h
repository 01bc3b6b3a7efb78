// One toolkit application for the whole test binary (the display, WebKit's default context and
// its URI scheme can be set up only once per process), with a page script that reports what
// loading pages show, over the command channel.
#pragma once

#include <gtk/gtk.h>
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


class ReportService : public Service {
 public:
  Status init(ServiceContext& context) override {
    context.add_page_script(kReporter);
    context.add_command("test.report",
                        [](const AppHandle&, const CommandCall& call, CommandResponder reply) {
                          reports().push_back(json::parse(call.args_json));
                          reply.resolve("true");
                        });
    // Registered but named by no permission: pages must be refused.
    context.add_command("test.unlisted", [](const AppHandle&, const CommandCall&,
                                            CommandResponder reply) {
      reply.resolve("\"should not run\"");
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

}  // namespace qv::toolkit::testing

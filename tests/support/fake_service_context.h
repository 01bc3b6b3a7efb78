// What a service's init() is given, recorded: its scripts and commands are kept, its window
// listeners go to the recording fake application when there is one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fake_application.h"
#include "toolkit/service.h"

namespace qv::testing {

struct FakeServiceContext : toolkit::ServiceContext {
  explicit FakeServiceContext(std::string identifier = "com.example.test",
                              FakeApplication* listening_app = nullptr)
      : app(listening_app) {
    app_config.identifier = std::move(identifier);
  }

  const toolkit::AppConfig& config() const override { return app_config; }
  void add_page_script(std::string source) override { scripts.push_back(std::move(source)); }
  void add_command(std::string name, toolkit::CommandHandler handler) override {
    commands[std::move(name)] = std::move(handler);
  }
  void add_window_listener(toolkit::WindowListener listener) override {
    if (app) app->listeners.push_back(std::move(listener));
  }

  toolkit::AppConfig app_config;
  std::vector<std::string> scripts;
  std::map<std::string, toolkit::CommandHandler> commands;
  /// Where window listeners go; none kept when null.
  FakeApplication* app = nullptr;
};

}  // namespace qv::testing

// Whether WebKit's web-process sandbox can start on this machine.
//
// WebKitGTK runs each web process inside bubblewrap (/usr/bin/bwrap, where Debian's WebKitGTK
// is built to look for it) with namespaces of its own. Where bubblewrap cannot make them (a
// kernel or container that forbids user namespaces, a missing bwrap), WebKit ends the whole
// program the moment it starts the first web process; so it does when bubblewrap may not look
// into the runtime folder, where WebKit keeps the sandbox's files. So the shell asks first.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qv::toolkit::gtk {

/// One run of bubblewrap with the kinds of namespaces WebKit asks for, around a program that
/// does nothing. It takes some tens of milliseconds, mostly the kernel's; started early, it
/// runs while the display and WebKit are being set up. One thread at a time.
class WebSandboxCheck {
 public:
  /// Looks at the runtime folder (the user's own folder?), starts bubblewrap, and returns.
  WebSandboxCheck();
  /// A bubblewrap still running is stopped.
  ~WebSandboxCheck();
  WebSandboxCheck(const WebSandboxCheck&) = delete;
  WebSandboxCheck& operator=(const WebSandboxCheck&) = delete;

  /// Waits for bubblewrap's end: nullopt when it made its namespaces; otherwise why not, on
  /// one line (bubblewrap's own first line of complaint when it gave one). A bubblewrap that
  /// has not ended a few seconds after the start is stopped and counts as not working.
  /// Once only.
  std::optional<std::string> problem();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::toolkit::gtk

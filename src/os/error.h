// The one error type of the shell: a failed OS call with its code, a failure told in words, or
// both. Turned into text only by describe().
#pragma once

#include <string>
#include <utility>

namespace qv::os {

/// A failure. An OS failure names the call ("fork", "read", "CreateProcessW") and its code
/// (errno, or GetLastError() on Windows); a failure of the shell's own rules has a message
/// only. An OS failure may carry a message too, when its reader needs more than the call's
/// own words ("cannot read the program's path: ...").
struct Error {
  std::string call;     ///< the failed OS call; empty when no call failed
  int code = 0;         ///< the OS's error code; 0 when none
  std::string message;  ///< the failure in words; empty for a bare OS failure

  Error() = default;
  /// A failure in words only: Error{"the loading page's address does not parse"}.
  explicit Error(std::string message) : message(std::move(message)) {}
  /// A failed OS call: Error{"fork", errno}.
  Error(std::string call, int code) : call(std::move(call)), code(code) {}
  /// A failed OS call told in words of its own.
  Error(std::string call, int code, std::string message)
      : call(std::move(call)), code(code), message(std::move(message)) {}
};

/// The text of `error`: its message when it has one; otherwise the OS's message for its code,
/// then " (os error " + code + ")": "No such file or directory (os error 2)" (on Windows the
/// system's message for the code, "unknown error" when it has none). Any thread.
std::string describe(const Error& error);

}  // namespace qv::os

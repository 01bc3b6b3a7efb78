// Both ends of the hand-over channel on Linux, a Unix stream socket in the runtime folder.
//
// The listening end (the first copy) serves connections on a thread of its own and never
// blocks on a peer: every connection is non-blocking, bounded in frame size and time, and
// refused unless its process belongs to the same user; peers that connect and say nothing
// never keep a launch out. The sending end (a second copy) is plain blocking code with a
// deadline, run before any event loop exists.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "single_instance/frames.h"
#include "os/unique_fd_posix.h"
#include "os/result.h"

namespace qv::single_instance {

using os::UniqueFd;

/// How long a connection may take, from its acceptance to its end, before it is dropped (one
/// that sends nothing is dropped much sooner); and how long a sender waits for its answers.
inline constexpr std::chrono::milliseconds kAnswerTimeout{10000};

/// Listens on the socket `name` in the folder held by `folder` (a stale socket file there is
/// replaced: the caller holds the lock, so no copy is serving it). The socket's address is
/// `/proc/self/fd/<folder>/<name>`, which the kernel follows through the descriptor: short
/// whatever the folder's path, and always the folder that was checked. Fails naming the call.
os::Result<UniqueFd> listen_at(const UniqueFd& folder, std::string_view name);

/// Serves a listening socket until stop(). The callback runs on the serving thread, once per
/// hand-over frame, in the order they arrive.
class Listener {
 public:
  using OnLaunch = std::function<void(SecondLaunch launch)>;
  /// At most this many connections are served at once; a new one takes the place of the one
  /// that has been quiet the longest.
  static constexpr std::size_t kMaxConnections = 16;

  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  /// Stops the thread if it still runs.
  ~Listener();

  /// Starts serving `socket` on a new thread. Fails when the thread cannot be made.
  os::Status start(UniqueFd socket, OnLaunch on_launch);
  /// Ends the serving thread and closes every connection and the socket. Any thread but the
  /// serving one; harmless when not started.
  void stop();

 private:
  void serve();

  UniqueFd socket_;
  UniqueFd wake_;
  OnLaunch on_launch_;
  std::thread thread_;
};

/// A connection to the socket `name` in the folder held by `folder`, reached as listen_at
/// reaches it; empty when there is none (no socket file, or a stale one that nobody serves).
UniqueFd connect_to(const UniqueFd& folder, std::string_view name);

enum class SendOutcome {
  Answered,  ///< every frame was answered
  NoAnswer,  ///< the peer holds the connection but did not answer in time
  Lost,      ///< the connection ended before every frame was answered (the peer went away)
};

/// Writes `frames` (already encoded, `count` of them) on `connection`, ends its sending side
/// and waits for the `count` answers, all within `timeout`.
SendOutcome send_frames(const UniqueFd& connection, std::string_view frames, int count,
                        std::chrono::milliseconds timeout);

}  // namespace qv::single_instance

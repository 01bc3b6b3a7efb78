#include "single_instance/channel_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace qv::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

os::Error failed(const char* call, int error) {
  return os::Error{std::string(call) + ": " + std::strerror(error)};
}

/// The address of `name` in the folder held by `folder`. A path through the folder's own
/// descriptor, not the folder's path: a home folder may be far longer than the 107 bytes an
/// address holds. Both ends form it in their own process, each with its own descriptor of the
/// same folder, and the kernel resolves both to the one socket file.
bool socket_address(const UniqueFd& folder, std::string_view name, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const std::string text =
      "/proc/self/fd/" + std::to_string(folder.get()) + "/" + std::string(name);
  if (!folder || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

/// How long a new connection may stay silent. A second copy writes its frames the moment it
/// is connected, so a connection without a byte by then is no launch and gives its place up;
/// once bytes come, the connection has kAnswerTimeout from its acceptance, as before.
constexpr std::chrono::milliseconds kFirstBytesTimeout{1500};

/// One accepted connection of the first copy.
struct Connection {
  UniqueFd fd;
  Clock::time_point accepted;
  Clock::time_point deadline;
  Clock::time_point last_heard;  ///< when its last bytes came; its acceptance until then
  FrameReader reader;
  std::string activation_token;
  bool done = false;
};

/// Drops the connection that has been quiet the longest, to make a place for a new one.
///
/// Why not refuse the newcomer, or serve without a bound: peers of the same user that connect
/// and say nothing more would otherwise hold every place and turn each launch away, and every
/// connection costs a descriptor and up to a whole frame of memory, so their number stays
/// bounded. A launch writes its frames at once and ends its side, so it is never the quietest
/// for long; whichever peer is, is the one least likely to be a launch.
void make_way(std::vector<Connection>& connections) {
  const auto quietest = std::min_element(
      connections.begin(), connections.end(),
      [](const Connection& a, const Connection& b) { return a.last_heard < b.last_heard; });
  if (quietest != connections.end()) connections.erase(quietest);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

}  // namespace

os::Result<UniqueFd> listen_at(const UniqueFd& folder, std::string_view name) {
  sockaddr_un address;
  if (!socket_address(folder, name, address)) return failed("bind", ENAMETOOLONG);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failed("socket", errno);
  if (::unlinkat(folder.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT)
    return failed("unlink", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failed("bind", errno);
  if (::listen(fd.get(), 16) != 0) return failed("listen", errno);
  return fd;
}

Listener::~Listener() { stop(); }

os::Status Listener::start(UniqueFd socket, OnLaunch on_launch) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return failed("eventfd", errno);
  socket_ = std::move(socket);
  wake_ = std::move(wake);
  on_launch_ = std::move(on_launch);
  try {
    thread_ = std::thread(&Listener::serve, this);
  } catch (const std::system_error& error) {
    return os::Error{std::string("cannot start the hand-over thread: ") + error.what()};
  }
  return os::ok_status();
}

void Listener::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  socket_.reset();
  wake_.reset();
}

void Listener::serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{wake_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}});
    int timeout = -1;
    for (const Connection& c : connections) {
      polled.push_back({c.fd.get(), POLLIN, 0});
      const int left = milliseconds_until(c.deadline);
      if (timeout < 0 || left < timeout) timeout = left;
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) return;

    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (polled[i + 2].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        // The end of the connection; a frame cut short by it is dropped.
        c.done = true;
        continue;
      }
      c.deadline = c.accepted + kAnswerTimeout;
      c.last_heard = Clock::now();
      c.reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
      while (auto frame = c.reader.next()) {
        if (frame->type == kActivationTokenFrame) {
          // From another process: only a sensible token goes on to the window system.
          c.activation_token = is_sensible_token(frame->payload) ? frame->payload : "";
        } else if (auto hand_over = read_hand_over(frame->type, frame->payload)) {
          on_launch_(SecondLaunch{std::move(*hand_over), c.activation_token});
        }
        // Every frame is answered, of a known type or not. A peer that does not read its
        // answers cannot make this thread wait: the connection is dropped instead.
        if (::send(c.fd.get(), &kAnswer, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
          c.done = true;
          break;
        }
      }
      if (c.reader.too_large()) c.done = true;
    }
    const auto now = Clock::now();
    std::erase_if(connections, [&](const Connection& c) { return c.done || now >= c.deadline; });

    // One new connection per round, so that the ends seen in the same round free their
    // places first.
    if (polled[1].revents != 0) {
      UniqueFd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd && same_user(fd.get())) {
        if (connections.size() >= kMaxConnections) make_way(connections);
        connections.push_back(Connection{.fd = std::move(fd),
                                         .accepted = now,
                                         .deadline = now + kFirstBytesTimeout,
                                         .last_heard = now});
      }
    }
  }
}

UniqueFd connect_to(const UniqueFd& folder, std::string_view name) {
  sockaddr_un address;
  if (!socket_address(folder, name, address)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

SendOutcome send_frames(const UniqueFd& connection, std::string_view frames, int count,
                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!frames.empty()) {
    const ssize_t n =
        ::send(connection.get(), frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      frames.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SendOutcome::Lost;
    pollfd writable{connection.get(), POLLOUT, 0};
    const int left = milliseconds_until(deadline);
    if (left == 0) return SendOutcome::NoAnswer;
    if (::poll(&writable, 1, left) < 0 && errno != EINTR) return SendOutcome::Lost;
  }
  // The end of our frames tells the first copy that nothing more comes.
  (void)::shutdown(connection.get(), SHUT_WR);
  int answers = 0;
  while (answers < count) {
    char buffer[64];
    const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      answers += static_cast<int>(n);
      continue;
    }
    if (n == 0) return SendOutcome::Lost;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SendOutcome::Lost;
    pollfd readable{connection.get(), POLLIN, 0};
    const int left = milliseconds_until(deadline);
    if (left == 0) return SendOutcome::NoAnswer;
    if (::poll(&readable, 1, left) < 0 && errno != EINTR) return SendOutcome::Lost;
  }
  return SendOutcome::Answered;
}

}  // namespace qv::single_instance

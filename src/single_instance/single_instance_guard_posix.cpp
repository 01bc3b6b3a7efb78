// The single-instance guard on Linux: flock on the lock file and the hand-over socket, both in
// the runtime folder. Everything POSIX of the guard lives here and in channel_posix.cpp.
#include "single_instance/single_instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "single_instance/channel_posix.h"
#include "os/unique_fd_posix.h"
#include "single_instance/runtime_folder_posix.h"
#include "text/utf8.h"

namespace qv::single_instance {

using os::UniqueFd;

struct SingleInstanceGuard::State {
  std::string activation_token;
  UniqueFd folder;  ///< the runtime folder, judged: the lock and the socket are reached through it
  std::filesystem::path socket_path;  ///< for messages
  std::string socket_name;
  UniqueFd lock;
  UniqueFd socket;  ///< listening, until on_ready gives it to the listener
  Listener listener;
  bool first = false;

  os::Status become_first();
  /// The second copy's search: hands over and ends the process, or becomes the first copy
  /// when the lock comes free meanwhile (a launch during the first copy's exit).
  os::Status hand_over_or_become_first(const std::vector<std::string>& arguments);
};

namespace {

// The second copy looks for the first copy's socket this often, this long apart.
constexpr int kSearchAttempts = 40;
constexpr std::chrono::milliseconds kSearchPause{25};

os::Error failed(const std::string& what, int error) {
  return os::Error{what + ": " + std::strerror(error)};
}

bool try_lock(const UniqueFd& lock) { return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }

std::string working_folder() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

/// The hand-over frame, with arguments left off the end until it fits in a frame.
std::string hand_over_frame(std::vector<std::string> arguments) {
  const std::string folder = working_folder();
  std::string payload = hand_over_payload(folder, arguments);
  while (payload.size() > kMaxPayload && !arguments.empty()) {
    arguments.pop_back();
    payload = hand_over_payload(folder, arguments);
  }
  if (payload.size() > kMaxPayload) payload.clear();
  return encode_frame(kHandOverFrame, payload);
}

[[noreturn]] void leave() {
  // Nothing of this copy exists yet that needs tidying: no window, no thread, no file.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

std::string launch_activation_token() {
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  const char* activation = std::getenv("XDG_ACTIVATION_TOKEN");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* token = (wayland && *wayland) ? (activation ? activation : startup_id)
                                            : (startup_id ? startup_id : activation);
  if (token == nullptr) return "";
  return is_sensible_token(token) ? std::string(token) : "";
}

SingleInstanceGuard::SingleInstanceGuard(std::vector<std::string> arguments,
                                         SecondLaunchCallback callback)
    : arguments_(std::move(arguments)), callback_(std::move(callback)), state_(new State) {
  state_->activation_token = launch_activation_token();
}

SingleInstanceGuard::~SingleInstanceGuard() { state_->listener.stop(); }

os::Status SingleInstanceGuard::init(toolkit::ServiceContext& context) {
  const std::string& identifier = context.config().identifier;
  auto runtime = runtime_folder(identifier);
  if (!runtime) return std::move(runtime).error();
  State& s = *state_;
  s.folder = std::move(runtime->folder);
  const std::string lock_name = identifier + std::string(kLockSuffix);
  const std::filesystem::path lock_path = runtime->path / lock_name;
  s.socket_name = identifier + std::string(kSocketSuffix);
  s.socket_path = runtime->path / s.socket_name;

  s.lock = UniqueFd(
      ::openat(s.folder.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!s.lock) return failed("cannot open " + lock_path.string(), errno);
  if (try_lock(s.lock)) return s.become_first();
  if (errno != EWOULDBLOCK) return failed("cannot lock " + lock_path.string(), errno);
  return s.hand_over_or_become_first(arguments_);
}

os::Status SingleInstanceGuard::State::become_first() {
  auto listening = listen_at(folder, socket_name);
  if (!listening)
    return os::Error{"cannot listen at " + socket_path.string() + ": " + listening.error().message};
  socket = std::move(*listening);
  first = true;
  return os::ok_status();
}

os::Status SingleInstanceGuard::State::hand_over_or_become_first(
    const std::vector<std::string>& arguments) {
  std::string frames;
  int count = 0;
  if (!activation_token.empty()) {
    frames += encode_frame(kActivationTokenFrame, activation_token);
    ++count;
  }
  frames += hand_over_frame(arguments);
  ++count;

  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (UniqueFd connection = connect_to(folder, socket_name)) {
      // Answered or not, the first copy has it; only a connection that broke off says the
      // first copy is going away, and then the search goes on.
      if (send_frames(connection, frames, count, kAnswerTimeout) != SendOutcome::Lost) leave();
    }
    if (try_lock(lock)) return become_first();
    std::this_thread::sleep_for(kSearchPause);
  }
  leave();
}

void SingleInstanceGuard::on_ready(const toolkit::AppHandle& app) {
  State& s = *state_;
  if (!s.first || !s.socket) return;
  std::weak_ptr<toolkit::Application> weak = app;
  // The callback runs on the event loop; the listener's thread only queues it there.
  auto on_launch = [weak, callback = callback_](SecondLaunch launch) {
    auto strong = weak.lock();
    if (!strong || !callback) return;
    (void)strong->post([weak, callback, launch = std::move(launch)] {
      if (auto app = weak.lock()) callback(app, launch);
    });
  };
  // Without the thread the copy still runs as the first; later launches then find no
  // answer and end on their own.
  (void)s.listener.start(std::move(s.socket), std::move(on_launch));
}

void SingleInstanceGuard::on_exit(const toolkit::AppHandle&) {
  State& s = *state_;
  if (!s.first) return;
  s.listener.stop();
  s.socket.reset();
  // The socket goes before the lock: a copy that takes the lock next must not find its own
  // fresh socket removed by us.
  (void)::unlinkat(s.folder.get(), s.socket_name.c_str(), 0);
  s.lock.reset();
  s.first = false;
}

}  // namespace qv::single_instance

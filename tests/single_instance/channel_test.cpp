// The first copy's listener on a real socket: what it answers, what it hands on, and that no
// peer can hold it up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>

#include "single_instance/channel_posix.h"
#include "single_instance/socket_paths.h"
#include "support/temp_folder.h"

namespace qv::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

/// Bytes read from `fd` until it ends or 30 s pass.
std::string read_to_end(const UniqueFd& fd) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd.get(), POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ADD_FAILURE() << "the connection did not end";
  return got;
}

void send_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the listener may drop us half-way: that is what some tests check
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder / "test-siw";
    auto socket = listen_at(path);
    ASSERT_TRUE(socket.ok()) << socket.error().message;
    ASSERT_TRUE(listener
                    .start(std::move(*socket),
                           [this](SecondLaunch launch) {
                             std::lock_guard<std::mutex> lock(mutex);
                             launches.push_back(std::move(launch));
                             changed.notify_all();
                           })
                    .ok());
  }
  void TearDown() override { listener.stop(); }
  /// Sends `bytes` on a new connection, ends it, and returns every answer byte.
  std::string exchange(std::string_view bytes) {
    UniqueFd connection = connect_to(path);
    EXPECT_TRUE(connection);
    send_all(connection, bytes);
    shutdown(connection.get(), SHUT_WR);
    return read_to_end(connection);
  }
  bool wait_for_launches(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return launches.size() >= count; });
  }
  std::vector<SecondLaunch> launches_now() {
    std::lock_guard<std::mutex> lock(mutex);
    return launches;
  }

  qv::testing::TempFolder temp_folder;
  const fs::path& folder = temp_folder.path();
  fs::path path;
  Listener listener;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondLaunch> launches;
};

TEST_F(Channel, EveryFrameIsAnsweredAndHandOversGoOnWithTheirToken) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string answers;
    std::vector<SecondLaunch> launches;
  };
  const Case cases[] = {
      {"a hand-over",
       encode_frame(1543, "/w\0/bin/q\0-v"s),
       "\1",
       {{{"/w", {"/bin/q", "-v"}}, ""}}},
      {"the token first",
       encode_frame(1544, "tok-1") + encode_frame(1543, "/w\0/bin/q"s),
       "\1\1",
       {{{"/w", {"/bin/q"}}, "tok-1"}}},
      {"the older form",
       encode_frame(1542, "/w|/bin/q|x\0junk"s),
       "\1",
       {{{"/w", {"/bin/q", "x"}}, ""}}},
      {"a token too long for one",
       encode_frame(1544, std::string(5000, 'x')) + encode_frame(1543, "/w"),
       "\1\1",
       {{{"/w", {}}, ""}}},
      {"a token with a control character",
       encode_frame(1544, "tok\n1") + encode_frame(1543, "/w"),
       "\1\1",
       {{{"/w", {}}, ""}}},
      {"an unknown type, answered and ignored", encode_frame(4242, "what?"), "\1", {}},
      {"a frame cut short by the end",
       encode_frame(1543, "/w") + "\x07\x06\x00\x00\x09"s,
       "\1",
       {{{"/w", {}}, ""}}},
      {"an oversized length ends the connection unanswered",
       "\x07\x06\x00\x00\x01\x00\x10\x00"s + std::string(100, 'x'),
       "",
       {}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      launches.clear();
    }
    EXPECT_EQ(exchange(c.bytes), c.answers) << c.what;
    // The listener hands a launch on before it answers the frame that carried it.
    EXPECT_EQ(launches_now(), c.launches) << c.what;
  }
}

TEST_F(Channel, AStalledPeerHoldsUpNobody) {
  // One peer sends half a frame and then nothing; another never sends at all.
  UniqueFd stalled = connect_to(path);
  send_all(stalled,
           "\x07\x06\x00\x00\x10\x00\x00\x00"
           "abc"s);
  UniqueFd silent = connect_to(path);
  EXPECT_EQ(exchange(encode_frame(1543, "/w")), "\1");
  EXPECT_EQ(launches_now().size(), 1u);
}

TEST_F(Channel, AnOversizedLengthEndsTheConnectionAtOnce) {
  // Each peer keeps its side open, more of them than may be served at once: the listener
  // ends every one (its answer to the launch after it shows it has read it), so that the
  // places never run out.
  std::vector<UniqueFd> peers;
  for (std::size_t i = 0; i < 2 * Listener::kMaxConnections; ++i) {
    peers.push_back(connect_to(path));
    send_all(peers.back(), "\x07\x06\x00\x00\x01\x00\x10\x00"s);
    ASSERT_EQ(exchange(encode_frame(1543, "/w")), "\1") << "after " << i + 1;
  }
  for (const UniqueFd& peer : peers) EXPECT_EQ(read_to_end(peer), "");
}

/// True when `fd` is still connected after `answers` have been read from it: the listener
/// neither ended it nor sent more.
bool still_open_after(const UniqueFd& fd, std::string_view answers) {
  std::string got;
  while (got.size() < answers.size()) {
    pollfd readable{fd.get(), POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1) return false;
    char buffer[64];
    const ssize_t n = recv(fd.get(), buffer, answers.size() - got.size(), 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  pollfd quiet{fd.get(), POLLIN, 0};
  return got == answers && poll(&quiet, 1, 0) == 0;
}

TEST_F(Channel, QuietPeersNeverCrowdOutAHandOver) {
  // More peers than there are places, each falling silent after its first bytes: a launch
  // after them is still served, and the peers quiet the longest made way for it.
  struct Case {
    const char* what;
    std::string bytes;    ///< what each quiet peer sends before it falls silent
    std::string answers;  ///< what it reads back before its connection ends
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"half a header", "\x07\x06\x00"s, ""},
      {"half a frame",
       "\x07\x06\x00\x00\x10\x00\x00\x00"
       "abc"s,
       ""},
      {"a whole frame of an unknown type", encode_frame(4242, "hold"), "\1"},
      {"a whole hand-over", encode_frame(1543, "/quiet"), "\1"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      launches.clear();
    }
    std::vector<UniqueFd> quiet;
    for (std::size_t i = 0; i <= Listener::kMaxConnections; ++i) {
      quiet.push_back(connect_to(path));
      send_all(quiet.back(), c.bytes);
    }
    EXPECT_EQ(exchange(encode_frame(1543, "/w")), "\1") << c.what;
    EXPECT_THAT(launches_now(), ::testing::Contains(SecondLaunch{{"/w", {}}, ""})) << c.what;
    // The two that had been quiet the longest lost their places, to the last quiet peer and
    // to the launch.
    EXPECT_EQ(read_to_end(quiet[0]), c.answers) << c.what;
    EXPECT_EQ(read_to_end(quiet[1]), c.answers) << c.what;
    // A silent peer may be gone by now for saying nothing; the others hold their places.
    if (!c.bytes.empty()) {
      EXPECT_TRUE(still_open_after(quiet.back(), c.answers)) << c.what;
    }
  }
}

TEST_F(Channel, APeerThatSendsNothingLosesItsPlaceBeforeOneThatHasBegunAFrame) {
  // A launch writes its frames as soon as it is connected; a connection that stays silent is
  // none, and is dropped well within the bound for a whole frame.
  UniqueFd begun = connect_to(path);
  send_all(begun, "\x07\x06\x00"s);
  UniqueFd silent = connect_to(path);
  EXPECT_EQ(read_to_end(silent), "");
  EXPECT_TRUE(still_open_after(begun, ""));
}

TEST_F(Channel, ConnectionsThatEndedAreForgotten) {
  // More peers than may be served at once, one after the other, each keeping its end open.
  std::vector<UniqueFd> peers;
  for (std::size_t i = 0; i < 2 * Listener::kMaxConnections; ++i) {
    peers.push_back(connect_to(path));
    send_all(peers.back(), encode_frame(1543, "/w"));
    shutdown(peers.back().get(), SHUT_WR);
    char answer = 0;
    pollfd readable{peers.back().get(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 30000), 1);
    ASSERT_EQ(recv(peers.back().get(), &answer, 1, 0), 1) << "peer " << i;
    EXPECT_EQ(answer, 1);
  }
}

TEST_F(Channel, AFullFrameOfTheLargestSizeArrives) {
  const std::string payload = "/w\0"s + std::string(kMaxPayload - 3, 'a');
  EXPECT_EQ(exchange(encode_frame(1543, payload)), "\1");
  ASSERT_EQ(launches_now().size(), 1u);
  EXPECT_EQ(launches_now()[0].hand_over.arguments[0].size(), kMaxPayload - 3);
}

TEST_F(Channel, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    UniqueFd connection = connect_to(path);
    if (!connection) _exit(98);
    const auto outcome = send_frames(connection, encode_frame(1543, "/w\0intruder"s), 1, 10s);
    _exit(outcome == SendOutcome::Lost ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The same user is still served, and the intruder's launch never arrived.
  EXPECT_EQ(exchange(encode_frame(1543, "/w")), "\1");
  ASSERT_TRUE(wait_for_launches(1));
  EXPECT_EQ(launches_now(), (std::vector<SecondLaunch>{{{"/w", {}}, ""}}));
}

TEST_F(Channel, ASenderSeesAnAnswerAPeerThatGoesAwayAndOneThatSaysNothing) {
  UniqueFd served = connect_to(path);
  EXPECT_EQ(send_frames(served, encode_frame(1544, "t") + encode_frame(1543, "/"), 2, 10s),
            SendOutcome::Answered);

  // A socket that takes the connection but never reads or answers.
  const fs::path mute_path = folder / "mute";
  auto mute = listen_at(mute_path);
  ASSERT_TRUE(mute.ok());
  UniqueFd unanswered = connect_to(mute_path);
  EXPECT_EQ(send_frames(unanswered, encode_frame(1543, "/"), 1, 200ms), SendOutcome::NoAnswer);

  // A peer that reads everything and goes away without answering.
  const fs::path quiet_path = folder / "quiet";
  auto quiet = listen_at(quiet_path);
  ASSERT_TRUE(quiet.ok());
  UniqueFd lost = connect_to(quiet_path);
  UniqueFd taken(accept(quiet->get(), nullptr, nullptr));
  ASSERT_TRUE(taken);
  std::thread reader([&] {
    fcntl(taken.get(), F_SETFL, 0);
    char buffer[256];
    while (recv(taken.get(), buffer, sizeof buffer, 0) > 0) {
    }
    taken.reset();
  });
  EXPECT_EQ(send_frames(lost, encode_frame(1543, "/"), 1, 10s), SendOutcome::Lost);
  reader.join();

  // A socket that is closed while the connection waits.
  UniqueFd reset = connect_to(mute_path);
  mute->reset();
  EXPECT_EQ(send_frames(reset, encode_frame(1543, "/"), 1, 10s), SendOutcome::Lost);
}

}  // namespace
}  // namespace qv::single_instance

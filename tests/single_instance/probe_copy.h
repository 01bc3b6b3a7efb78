// One started copy of the probe (probe.cpp), its standard output read line by line: started
// with fork and exec on Linux (for a runtime folder and an environment of the test's own), with
// the process layer on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "process/process.h"
#include "support/child_output.h"
#include "support/test_child.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "single_instance/channel_posix.h"
#endif

namespace qv::single_instance {

namespace fs = std::filesystem;

#ifdef _WIN32
inline fs::path probe_program() { return testing::program_folder() / L"windows_guard_probe.exe"; }

/// One started copy of the probe. `runtime` is Linux's: on Windows the guard's names are the
/// session's. `environment` holds "NAME=value" entries set for the copy.
class Probe {
 public:
  Probe(const fs::path& /*runtime*/, const std::string& id, std::vector<std::string> arguments = {},
        std::vector<std::string> environment = {}, const fs::path& cwd = {}) {
    process::SpawnOptions options{.program = probe_program(),
                                  .arguments = std::move(arguments),
                                  .set_environment = {{"QV_PROBE_ID", id}},
                                  .working_directory = cwd};
    for (const std::string& entry : environment)
      options.set_environment.emplace_back(entry.substr(0, entry.find('=')),
                                           entry.substr(entry.find('=') + 1));
    auto child = process::spawn(options);
    if (child) child_ = std::move(*child);
  }
  ~Probe() {
    if (status_) return;
    (void)child_.kill();
    (void)child_.wait();
  }

  /// Reads up to a line starting with `prefix`; returns it, or nullopt when the output ended.
  std::optional<std::string> line_starting(std::string_view prefix) {
    for (;;) {
      std::string line = testing::read_line(child_.stdout_pipe);
      if (line.empty()) return std::nullopt;  // the probe prints no empty lines
      lines_.push_back(line);
      if (line.starts_with(prefix)) return line;
    }
  }
  /// Every line read so far, and the rest until the output ends.
  std::vector<std::string> all_lines() {
    while (line_starting("\x01")) {
    }
    return lines_;
  }
  /// The exit code, once the copy has ended.
  int exit_status() {
    if (status_) return *status_;
    auto ended = child_.wait();
    return *(status_ = ended ? ended->value : -1);
  }
  /// Ends the copy abruptly.
  void kill() { (void)child_.kill(); }

 private:
  process::Child child_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};
#else
inline fs::path probe_program() { return QV_PROBE; }

/// Who runs a copy and on which computer, when a test needs it to be another user (root's
/// tests only) or another host name (a host name of its own, in a UTS namespace of its own:
/// root's tests only).
struct ProbeAs {
  std::optional<uid_t> user;
  std::string host_name;
};

/// One started copy of the probe, with `runtime` as XDG_RUNTIME_DIR. `environment` holds
/// "NAME=value" entries set for the copy.
class Probe {
 public:
  Probe(const fs::path& runtime, const std::string& id, std::vector<std::string> arguments = {},
        std::vector<std::string> environment = {}, const fs::path& cwd = {},
        const ProbeAs& as = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (!as.host_name.empty() && (unshare(CLONE_NEWUTS) != 0 ||
                                    sethostname(as.host_name.data(), as.host_name.size()) != 0))
        _exit(95);
      if (as.user && (setgroups(0, nullptr) != 0 || setgid(*as.user) != 0 || setuid(*as.user) != 0))
        _exit(94);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("QV_PROBE_ID", id.c_str(), 1);
      unsetenv("DESKTOP_STARTUP_ID");
      unsetenv("XDG_ACTIVATION_TOKEN");
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(97);
      std::vector<char*> argv{const_cast<char*>(QV_PROBE)};
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QV_PROBE, argv.data());
      _exit(96);
    }
    close(out[1]);
    out_ = UniqueFd(out[0]);
  }
  ~Probe() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  /// Waits for a line starting with `prefix`; returns it, or nullopt when the output ended.
  std::optional<std::string> line_starting(std::string_view prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        lines_.push_back(line);
        if (line.starts_with(prefix)) return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pollfd readable{out_.get(), POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /// Every line read so far, and the rest until the output ends.
  std::vector<std::string> all_lines() {
    while (line_starting("\x01")) {
    }
    return lines_;
  }
  /// The exit status, waiting up to kPatience; -1 when it does not end (it is killed then).
  int exit_status() {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return *(status_ = -1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }
  void signal(int number) { ::kill(pid_, number); }
  /// Ends the copy abruptly.
  void kill() { signal(SIGKILL); }

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
  static constexpr auto kPatience = std::chrono::seconds(30);
};
#endif

}  // namespace qv::single_instance

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace qv::single_instance {

/// Copies of the probe for one test: a private runtime folder of the test's own (Linux), and
/// an identifier no other run uses at the same time.
class Guard : public ::testing::Test {
 protected:
  testing::TempFolder runtime_folder;  // 0700, ours: a private runtime folder
  fs::path runtime = runtime_folder.path();
#ifdef _WIN32
  // The guard's names are the session's: runs side by side must not meet.
  std::string id = "com.example.guard-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount64());
#else
  std::string id = "com.example.probe";
#endif
};

}  // namespace qv::single_instance

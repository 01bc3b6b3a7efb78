// Reading a child's pipes, and running a child to its end, for the tests of what starts
// processes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "process/process.h"

namespace qv::testing {

/// Everything until the writers have gone.
inline std::string read_all(process::ReadEnd& end) {
  std::string text;
  char buffer[4096];
  for (;;) {
    auto got = end.read(buffer, sizeof buffer);
    if (!got || *got == 0) return text;
    text.append(buffer, *got);
  }
}

/// One line without its line feed, a byte at a time; empty at the end of the stream.
inline std::string read_line(process::ReadEnd& end) {
  std::string line;
  char c;
  for (;;) {
    auto got = end.read(&c, 1);
    if (!got || *got == 0 || c == '\n') return line;
    line += c;
  }
}

/// What a child printed, and how it ended.
struct Ran {
  std::string out, err;
  process::ExitStatus status;
};

/// Reads both pipes of `child` to their ends (one on a thread of its own, so that neither
/// fills up), then waits for it.
inline Ran run_to_end(process::Child child) {
  Ran ran;
  std::thread errors([&] { ran.err = read_all(child.stderr_pipe); });
  ran.out = read_all(child.stdout_pipe);
  errors.join();
  auto status = child.wait();
  EXPECT_TRUE(status.ok());
  if (status) ran.status = *status;
  return ran;
}

}  // namespace qv::testing

// Internal to the POSIX process layer: the child's start, as spawn() prepares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "os/result.h"
#include "os/unique_fd_posix.h"
#include "process/process.h"

namespace qv::process {

/// What a child is started from: the texts of spawn()'s options, and the argv and envp arrays
/// over them, each ended by a null.
struct Prepared {
  std::string program;
  std::vector<std::string> strings;  // owns argv and envp texts
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_directory;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  bool end_with_this_process = true;
};

/// The one maker of Child records: a child of this process, or (with `status`, the read end of
/// its watchdog's status pipe) one whose parent is its watchdog.
struct ChildAccess {
  static Child make(std::int64_t id, os::UniqueFd status = {}) {
    Child child;
    child.id_ = id;
    child.status_ = std::move(status);
    return child;
  }
};

/// Starts the child on the process layer's starter thread; blocks until it has exec'd or failed.
os::Result<Child> start_prepared(const Prepared& prepared);

/// Reads up to `size` bytes from `fd`, fewer only at the end of the stream; interrupted reads are
/// retried.
std::size_t read_full(int fd, void* data, std::size_t size);

}  // namespace qv::process

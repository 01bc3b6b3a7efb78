#include "os/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/unique_fd_posix.h"

namespace qv::os {
namespace {

/// A failed call, worded as the system words its code alone: the folder's callers put it after
/// the folder's name.
Error failed(const char* call, int code) { return Error{call, code, std::strerror(code)}; }

/// The parents, as `mkdir -p` makes them: links among them are followed (a home folder that is
/// a link is common and the user's own choice), new ones are 0700.
Status make_parents(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return Ok{};
  struct stat info{};
  if (::stat(parent.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Ok{};
    return failed("stat", ENOTDIR);
  }
  if (auto made = make_parents(parent); !made) return made;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return failed("mkdir", errno);
  return Ok{};
}

/// Why a folder that could not be opened as one is refused.
Error why_not_opened(const std::filesystem::path& folder, int error) {
  struct stat info{};
  if (::lstat(folder.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return Error{"it is a link"};
    if (!S_ISDIR(info.st_mode)) return Error{"it is not a folder"};
    if (info.st_uid != ::geteuid()) return Error{"it belongs to another user"};
  }
  return failed("open", error);
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
  if (auto made = make_parents(folder); !made) return made;
  // mkdir never follows a link in the last place: a link there fails with EEXIST.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed("mkdir", errno);
  // What is checked and tightened is the folder opened here, whatever replaces the name later:
  // O_NOFOLLOW refuses a link, O_DIRECTORY anything else that is not a folder (a FIFO too,
  // without waiting for a writer).
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return why_not_opened(folder, errno);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return failed("fstat", errno);
  if (info.st_uid != ::geteuid()) return Error{"it belongs to another user"};
  // Others may have put files of theirs in it already (a link where the shell will write);
  // making it private now would not take those away.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error{"others may write in it"};
  // Only taken away: what the user took from themselves (a read-only folder) stays so.
  const mode_t own = info.st_mode & 0700;
  if ((info.st_mode & 07777) != own && ::fchmod(fd.get(), own) != 0)
    return failed("fchmod", errno);
  return Ok{};
}

}  // namespace qv::os

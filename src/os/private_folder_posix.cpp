#include "os/private_folder_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Ok{};
    return failed("stat", ENOTDIR);
  }
  if (auto made = make_parents(parent); !made) return made;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return failed("mkdir", errno);
  return Ok{};
}

/// Why the folder `name` in `at` (a descriptor, or AT_FDCWD for a path), which could not be
/// opened as one, is refused.
Error why_not_opened(int at, const char* name, int error) {
  struct stat info {};
  if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Error{"it is a link"};
    if (!S_ISDIR(info.st_mode)) return Error{"it is not a folder"};
    if (info.st_uid != ::geteuid()) return Error{"it belongs to another user"};
  }
  return failed("open", error);
}

/// The folder `name` in `at`, made when missing, judged and tightened.
Result<UniqueFd> take(int at, const char* name) {
  // mkdir never follows a link in the last place: a link there fails with EEXIST.
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return failed("mkdir", errno);
  // What is checked and tightened is the folder opened here, whatever replaces the name later:
  // O_NOFOLLOW refuses a link, O_DIRECTORY anything else that is not a folder (a FIFO too,
  // without waiting for a writer).
  UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return why_not_opened(at, name, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed("fstat", errno);
  if (info.st_uid != ::geteuid()) return Error{"it belongs to another user"};
  // Others may have put files of theirs in it already (a link where the shell will write);
  // making it private now would not take those away.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error{"others may write in it"};
  // Only taken away: what the user took from themselves (a read-only folder) stays so.
  const mode_t own = info.st_mode & 0700;
  if ((info.st_mode & 07777) != own && ::fchmod(fd.get(), own) != 0) return failed("fchmod", errno);
  return fd;
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
  auto taken = open_private_folder(folder);
  if (!taken) return std::move(taken).error();
  return Ok{};
}

Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
  if (auto made = make_parents(folder); !made) return std::move(made).error();
  return take(AT_FDCWD, folder.c_str());
}

Result<UniqueFd> open_private_folder_in(const UniqueFd& parent, std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return Error{"it is not a name in the folder"};
  return take(parent.get(), std::string(name).c_str());
}

}  // namespace qv::os

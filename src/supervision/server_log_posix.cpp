// The log's file on Linux: in the XDG state folder beside the window state, reached through a
// descriptor of the checked folder so that what is checked is where the file goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/app_folders.h"
#include "os/private_folder_posix.h"
#include "os/unique_fd_posix.h"
#include "supervision/server_log.h"
#include "supervision/server_log_file.h"

namespace qv::supervision {
namespace {

using os::UniqueFd;

// The file `name` in the folder `folder`: created 0600 when missing; an existing one only when
// it is a regular file of this user's with no other name, which loses what others may do with
// it. O_NOFOLLOW refuses a link in its place, O_NONBLOCK keeps a FIFO there from hanging the
// open. A hard link there is another file under the log's name: the lines would be appended to
// it and its mode taken away, so it is judged by its count of names, on the descriptor opened.
UniqueFd open_in(int folder, std::string_view name) {
  UniqueFd fd(::openat(folder, std::string(name).c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_nlink > 1)
    return {};
  if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return {};
  return fd;
}

class PosixLogFile final : public ServerLogFile {
 public:
  PosixLogFile(UniqueFd folder, UniqueFd file, std::uint64_t size)
      : folder_(std::move(folder)), file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  bool append(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // a full disk, a file too large: the rest is dropped
      size_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool rotate() override {
    file_.reset();
    // renameat replaces whatever bears the older name, a link (soft or hard) included, and
    // never writes to what it led to.
    (void)::renameat(folder_.get(), std::string(kServerLogName).c_str(), folder_.get(),
                     std::string(kOlderServerLogName).c_str());
    file_ = open_in(folder_.get(), kServerLogName);
    size_ = 0;
    // The rename may have failed: then the same file is reopened, and emptied, unless it has
    // got another name meanwhile (open_in refuses it then, so nothing else is emptied).
    if (file_ && ::ftruncate(file_.get(), 0) != 0) file_.reset();
    return static_cast<bool>(file_);
  }

 private:
  UniqueFd folder_;
  UniqueFd file_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ServerLogFile> ServerLogFile::open(const std::filesystem::path& folder) {
  if (!os::make_private_folder(folder)) return nullptr;
  // The folder judged by make_private_folder may be swapped for another after its check: the
  // one opened here is checked again, and the file is made in it by descriptor.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return nullptr;
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return nullptr;
  UniqueFd file = open_in(dir.get(), kServerLogName);
  if (!file || ::fstat(file.get(), &info) != 0) return nullptr;
  return std::make_unique<PosixLogFile>(std::move(dir), std::move(file),
                                        static_cast<std::uint64_t>(info.st_size));
}

}  // namespace qv::supervision

// The log's file on Windows: in the local (non-roaming) application-data folder, which is the
// user's own; links and junctions are refused on the way to it and in its place.
#include <windows.h>

#include <algorithm>
#include <string>

#include "os/unique_handle_win32.h"
#include "os/wide_win32.h"
#include "supervision/server_log.h"
#include "supervision/server_log_file.h"

namespace qv::supervision {
namespace {

using os::UniqueHandle;

// Makes the folder and its missing parents; an existing folder counts only when it is not a
// reparse point (a link or junction would take the file elsewhere).
bool make_folder(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    const std::filesystem::path parent = folder.parent_path();
    if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES && !make_folder(parent))
      return false;
  }
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  const DWORD made = GetFileAttributesW(folder.c_str());
  return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) &&
         !(made & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The file for appending, made when missing. FILE_FLAG_OPEN_REPARSE_POINT opens a link in its
// place as itself, which is then refused, instead of following it; so is anything that is not
// a file on disk, and a file with another name too (a hard link: another of the user's files,
// which the lines would be appended to). Others may read it and rename it while it is open (an
// editor showing it).
UniqueHandle open_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      info.nNumberOfLinks > 1)
    return {};
  return file;
}

class Win32LogFile final : public ServerLogFile {
 public:
  Win32LogFile(std::filesystem::path folder, UniqueHandle file, std::uint64_t size)
      : folder_(std::move(folder)), file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  bool append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0)
        return false;  // a full disk: the rest is dropped
      size_ += written;
      bytes.remove_prefix(written);
    }
    return true;
  }

  bool rotate() override {
    file_.reset();
    const std::filesystem::path current = folder_ / os::wide(kServerLogName);
    (void)MoveFileExW(current.c_str(), (folder_ / os::wide(kOlderServerLogName)).c_str(),
                      MOVEFILE_REPLACE_EXISTING);
    file_ = open_file(current);
    size_ = 0;
    // The move may have failed (the older file held open): then the same file is emptied.
    if (file_) {
      FILE_END_OF_FILE_INFO end{};
      if (!SetFileInformationByHandle(file_.get(), FileEndOfFileInfo, &end, sizeof end))
        file_ = UniqueHandle();
    }
    return static_cast<bool>(file_);
  }

 private:
  std::filesystem::path folder_;
  UniqueHandle file_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ServerLogFile> ServerLogFile::open(const std::filesystem::path& folder) {
  if (!make_folder(folder)) return nullptr;
  UniqueHandle file = open_file(folder / os::wide(kServerLogName));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return nullptr;
  return std::make_unique<Win32LogFile>(folder, std::move(file),
                                        static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace qv::supervision

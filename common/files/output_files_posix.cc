#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/error.h"
#include "common/files/output_files.h"

namespace damsul {
namespace {

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::filesystem::path p) : fd_(fd), path_(std::move(p)) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  void write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OsError::from_errno("write", n < 0 ? errno : ENOSPC, {path_});
      done += static_cast<std::size_t>(n);
    }
  }

  void close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw OsError::from_errno("close", errno, {path_});
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

void create_output_folder(const std::filesystem::path& p) {
  if (::mkdir(p.c_str(), 0755) == 0) return;
  const int error = errno;
  struct stat info;  // lstat: a link to a folder is not a folder here
  if (error == EEXIST && ::lstat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw OsError::from_errno("create folder", error, {p});
}

std::unique_ptr<OutputFile> create_output_file(const std::filesystem::path& p) {
  // The usual case, a file that is not there yet: O_EXCL makes a new regular file
  // and never follows a link, so the file needs neither a check nor emptying.
  // (Emptying a new file would not be free: ext4 flushes a file emptied by
  // truncation as it closes.)
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  const int made = ::open(p.c_str(), flags | O_EXCL, 0644);
  if (made >= 0) return std::make_unique<PosixOutputFile>(made, p);
  if (errno != EEXIST) throw OsError::from_errno("create file", errno, {p});
  // O_NOFOLLOW refuses a link (ELOOP); O_NONBLOCK keeps a named pipe planted at
  // `p` from blocking the open, and the check below then refuses it.
  const int fd = ::open(p.c_str(), flags | O_NONBLOCK, 0644);
  if (fd < 0) throw OsError::from_errno("create file", errno, {p});
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EEXIST;
  } else if (::ftruncate(fd, 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    throw OsError::from_errno("create file", error, {p});
  }
  return std::make_unique<PosixOutputFile>(fd, p);
}

std::unique_ptr<OutputFile> open_output_file_at_end(const std::filesystem::path& p,
                                                    std::uint64_t* size) {
  // O_NOFOLLOW refuses a link (ELOOP); O_NONBLOCK keeps a named pipe from blocking
  // the open, and the checks below then refuse it.
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A link (ELOOP), a folder (EISDIR), a pipe without a reader (ENXIO): no file.
    const int error = errno;
    const bool no_file = error == ELOOP || error == EISDIR || error == ENXIO;
    throw OsError::from_errno("open file", no_file ? EEXIST : error, {p});
  }
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    error = EEXIST;
  } else if (info.st_uid != ::geteuid()) {
    error = EACCES;
  }
  if (error != 0) {
    ::close(fd);
    throw OsError::from_errno("open file", error, {p});
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return std::make_unique<PosixOutputFile>(fd, p);
}

}  // namespace damsul

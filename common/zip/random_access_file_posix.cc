/*
 * Implements RandomAccessFile over a POSIX file descriptor. open_random_access_file opens the
 * file, refuses anything but a regular file and records its size once. The object it returns owns
 * the descriptor and closes it when destroyed. Reads use pread, so they share no file offset.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/error.h"
#include "common/zip/random_access_file.h"

namespace damsul {
namespace {

class PosixRandomAccessFile : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, std::uint64_t size, std::filesystem::path p)
      : fd_(fd), size_(size), path_(std::move(p)) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  // Copies are deleted so the descriptor is closed once.
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  std::uint64_t size() const override { return size_; }

  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t count) const override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
      // A read interrupted by a signal is retried at the same position.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw OsError::from_errno("read", errno, {path_});
      // Zero bytes means the end of the file, so fewer than count bytes are returned.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> open_random_access_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError::from_errno("open", errno, {p});
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    // errno is saved first, since close may change it.
    const int error = errno;
    ::close(fd);
    throw OsError::from_errno("stat", error, {p});
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw OsError::from_errno("open", EISDIR, {p});
  }
  return std::make_unique<PosixRandomAccessFile>(fd, static_cast<std::uint64_t>(info.st_size), p);
}

}  // namespace damsul

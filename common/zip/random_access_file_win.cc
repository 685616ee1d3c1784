/*
 * Implements RandomAccessFile over a Windows handle owned through ScopedHandle.
 * open_random_access_file opens the file by its UTF-16 name, lets other processes read, write,
 * rename or delete it meanwhile, and records its size once. read_at loops until count bytes are in
 * or the file ends.
 */
#include <algorithm>

#include "common/windows/windows_api.h"
#include "common/zip/random_access_file.h"

namespace damsul {
namespace {

class WindowsRandomAccessFile : public RandomAccessFile {
 public:
  WindowsRandomAccessFile(ScopedHandle file, std::uint64_t size, std::filesystem::path p)
      : file_(std::move(file)), size_(size), path_(std::move(p)) {}

  std::uint64_t size() const override { return size_; }

  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t count) const override {
    std::size_t done = 0;
    while (done < count) {
      // The offset travels in the OVERLAPPED record, so reads share no file pointer.
      OVERLAPPED at{};
      const std::uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      // ReadFile takes a 32-bit count, so each call asks for at most 1 GiB: a 3 GiB request takes
      // three calls or more.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file_.get(), buffer + done, want, &got, &at)) {
        const DWORD error = GetLastError();
        // A read starting at or past the end fails with ERROR_HANDLE_EOF, which is treated as a
        // short read, not an error.
        if (error == ERROR_HANDLE_EOF) break;
        throw windows_error("read", error, {path_});
      }
      // A successful read of zero bytes also marks the end of the file.
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  ScopedHandle file_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> open_random_access_file(const std::filesystem::path& p) {
  ScopedHandle file(CreateFileW(p.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw windows_error("open", GetLastError(), {p});
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) throw windows_error("file size", GetLastError(), {p});
  return std::make_unique<WindowsRandomAccessFile>(std::move(file),
                                                   static_cast<std::uint64_t>(size.QuadPart), p);
}

}  // namespace damsul

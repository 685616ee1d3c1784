// Reading a file at any offset, for readers of indexed formats (ZIP archives).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace damsul {

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;

  /// The file's length in bytes when it was opened.
  virtual std::uint64_t size() const = 0;
  /// Reads up to `count` bytes at `offset` into `buffer` and returns how many were
  /// read: fewer than `count` only at the end of the file. Throws OsError.
  virtual std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t count) const = 0;
};

/// Opens an existing file for reading. Windows: opened by its UTF-16 name, and
/// others may read, rename or delete the file while it is open. Throws OsError.
std::unique_ptr<RandomAccessFile> open_random_access_file(const std::filesystem::path& p);

/// A file held in memory (tests, fuzzing).
std::unique_ptr<RandomAccessFile> memory_file(std::string bytes);

}  // namespace damsul

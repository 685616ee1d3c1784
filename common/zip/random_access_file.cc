/*
 * Serves a RandomAccessFile from a string kept in memory; memory_file moves the bytes in and hands
 * the object out as a unique_ptr.
 */
#include "common/zip/random_access_file.h"

#include <algorithm>
#include <cstring>

namespace damsul {
namespace {

class MemoryFile : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }

  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t count) const override {
    // At or past the end nothing is copied, which also keeps the subtraction below from wrapping.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> memory_file(std::string bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

}  // namespace damsul

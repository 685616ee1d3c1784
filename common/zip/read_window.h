// One buffer over a byte range of a file, through which an archive's small records
// and its member data are read: many small reads cost one large system read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/zip/random_access_file.h"

namespace damsul {

/// Holds up to `capacity` consecutive bytes of the file's range [0, end). A
/// request for bytes it does not hold refills it from the requested offset, as far
/// as it can take; what it already holds from there on is kept, never read again.
/// So reading forward reads every byte once, in reads of `capacity` bytes.
class ReadWindow {
 public:
  ReadWindow(const RandomAccessFile& file, std::uint64_t end, std::size_t capacity);

  /// The bytes at [offset, offset + count), count at most the capacity; fewer
  /// where the range passes `end` or the file ends early. Valid until the next
  /// call. Throws OsError when reading fails.
  std::string_view bytes(std::uint64_t offset, std::size_t count);

  /// The first bytes of [offset, offset + count), at most the capacity: those the
  /// window holds, else those one refill brings. Empty only where nothing is left
  /// before `end` or the file ends early. Valid until the next call.
  std::string_view some(std::uint64_t offset, std::uint64_t count);

  std::size_t capacity() const { return buffer_.size(); }

 private:
  bool holds(std::uint64_t offset, std::uint64_t count) const;
  std::string_view held_from(std::uint64_t offset, std::uint64_t count) const;
  void refill(std::uint64_t offset);

  const RandomAccessFile& file_;
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;  // the file offset of buffer_[0]
  std::size_t held_ = 0;     // bytes of buffer_ that hold file data
};

}  // namespace damsul

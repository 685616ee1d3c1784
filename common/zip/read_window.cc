/*
 * Serves byte ranges of a file from one buffer. bytes and some first ask holds whether the buffer
 * already covers the request. When it does not, they call refill to reload from the requested
 * offset. Then they cut the answer out with held_from.
 */
#include "common/zip/read_window.h"

#include <algorithm>
#include <cstring>

namespace damsul {

ReadWindow::ReadWindow(const RandomAccessFile& file, std::uint64_t end, std::size_t capacity)
    : file_(file), end_(end), buffer_(capacity) {}

bool ReadWindow::holds(std::uint64_t offset, std::uint64_t count) const {
  // The test is written as differences so no sum can wrap. With start_ 100 and held_ 50, offset
  // 150 with count 0 counts as held.
  return offset >= start_ && offset - start_ <= held_ && count <= held_ - (offset - start_);
}

// Bytes already held from `offset` on move to the front; one read fills the rest.
void ReadWindow::refill(std::uint64_t offset) {
  std::size_t kept = 0;
  if (offset >= start_ && offset - start_ < held_) {
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    kept = held_ - from;
    std::memmove(buffer_.data(), buffer_.data() + from, kept);
  }
  start_ = offset;
  held_ = kept;
  const std::uint64_t next = offset + kept;
  // At or past end_ nothing is read, leaving only the kept bytes, possibly none.
  if (next >= end_) return;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - kept, end_ - next));
  held_ += file_.read_at(next, buffer_.data() + kept, want);
}

std::string_view ReadWindow::held_from(std::uint64_t offset, std::uint64_t count) const {
  if (offset < start_ || offset - start_ >= held_) return {};
  const std::size_t from = static_cast<std::size_t>(offset - start_);
  return std::string_view(buffer_.data() + from,
                          static_cast<std::size_t>(std::min<std::uint64_t>(count, held_ - from)));
}

std::string_view ReadWindow::bytes(std::uint64_t offset, std::size_t count) {
  // A request over the capacity is cut down to it, so it fits in one window.
  count = std::min(count, buffer_.size());
  if (!holds(offset, count)) refill(offset);
  return held_from(offset, count);
}

std::string_view ReadWindow::some(std::uint64_t offset, std::uint64_t count) {
  // Only a missing first byte causes a refill, so a held tail is returned without reading.
  if (!holds(offset, 1)) refill(offset);
  return held_from(offset, count);
}

}  // namespace damsul

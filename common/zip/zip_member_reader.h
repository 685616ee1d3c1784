// Reading one ZIP member's data in bounded chunks, with its checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip/random_access_file.h"
#include "common/zip/zip_directory.h"

namespace damsul {

/// Reads members one after the other, reusing its buffers: memory stays at two
/// chunks and the inflater's window, whatever sizes a member declares.
class ZipMemberReader {
 public:
  static constexpr std::size_t kChunkSize = 256 * 1024;

  /// `data_end`: where the central directory begins (ZipDirectory::data_end).
  ZipMemberReader(const RandomAccessFile& file, std::uint64_t data_end);

  /// Streams the member's uncompressed data to `sink`, in pieces of at most
  /// kChunkSize bytes, and checks it: its local header, its sizes and its CRC-32.
  /// Returns what is wrong with the member, or nothing when it passes; the sink may
  /// have received data of a member that then fails. Data longer than declared are
  /// not read beyond the declared size.
  /// Throws UnsupportedArchiveError for an encrypted member or another method than
  /// stored and deflate; DamagedArchiveError when deflate data cannot be decoded;
  /// OsError when reading fails; Interrupted (common/interrupt.h) between chunks.
  std::optional<std::string> read(const ZipMember& member,
                                  const std::function<void(std::string_view)>& sink);

 private:
  std::optional<std::uint64_t> find_data(const ZipMember& member);
  std::string_view read_chunk(std::uint64_t offset, std::uint64_t left);
  std::optional<std::string> copy_stored(const ZipMember& member, std::uint64_t offset,
                                         const std::function<void(std::string_view)>& sink);
  std::optional<std::string> inflate(const ZipMember& member, std::uint64_t offset,
                                     const std::function<void(std::string_view)>& sink);

  const RandomAccessFile& file_;
  std::uint64_t data_end_;
  std::vector<char> input_;
  std::vector<char> output_;
};

}  // namespace damsul

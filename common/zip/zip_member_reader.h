// Reading one ZIP member's data in bounded pieces, with its checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip/random_access_file.h"
#include "common/zip/read_window.h"
#include "common/zip/zip_directory.h"

namespace damsul {

/// Reads members one after the other through one window over the archive's data,
/// reusing its buffers and its inflater: memory stays at the window, one output
/// chunk and the inflater's state, whatever sizes a member declares. Members read in
/// the order of their data (the usual order) cost one system read per window.
class ZipMemberReader {
 public:
  /// The window holds the largest local header (30 bytes, a name and an extra
  /// field of up to 64 KiB each) and the output chunk is as large.
  static constexpr std::size_t kChunkSize = 256 * 1024;

  /// `data_end`: where the central directory begins (ZipDirectory::data_end).
  ZipMemberReader(const RandomAccessFile& file, std::uint64_t data_end);
  ~ZipMemberReader();
  ZipMemberReader(const ZipMemberReader&) = delete;
  ZipMemberReader& operator=(const ZipMemberReader&) = delete;

  /// Streams the member's uncompressed data to `sink`, in pieces of at most
  /// kChunkSize bytes, and checks it: its local header, its sizes and its CRC-32.
  /// Returns what is wrong with the member, or nothing when it passes; the sink may
  /// have received data of a member that then fails. Data longer than declared are
  /// not read beyond the declared size.
  /// Throws UnsupportedArchiveError for an encrypted member or another method than
  /// stored and deflate; DamagedArchiveError when deflate data cannot be decoded;
  /// OsError when reading fails; Interrupted (common/base/interrupt.h) between pieces.
  std::optional<std::string> read(const ZipMember& member,
                                  const std::function<void(std::string_view)>& sink);

 private:
  class Inflater;

  std::optional<std::uint64_t> find_data(const ZipMember& member);
  std::string_view next_piece(std::uint64_t offset, std::uint64_t left);
  std::optional<std::string> copy_stored(const ZipMember& member, std::uint64_t offset,
                                         const std::function<void(std::string_view)>& sink);
  std::optional<std::string> inflate(const ZipMember& member, std::uint64_t offset,
                                     const std::function<void(std::string_view)>& sink);

  std::uint64_t data_end_;
  ReadWindow window_;
  std::vector<char> output_;
  std::unique_ptr<Inflater> inflater_;  // made at the first deflate member
};

}  // namespace damsul

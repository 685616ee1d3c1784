// The central directory of a ZIP archive: the list of its members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/zip/random_access_file.h"

namespace damsul {

/// One member as the central directory describes it. Sizes and the offset are the
/// full 64-bit values (from the ZIP64 extra field where the archive has one).
struct ZipMember {
  /// The name as UTF-8 (see decode_member_name); '/' ends a folder's name.
  std::string name;
  /// The name's bytes as stored, which the local header must repeat.
  std::string stored_name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  /// The declared uncompressed size; reading checks the real one against it.
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;

  bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  /// Encrypted data (flag bit 0), strong encryption (bit 6) or an encrypted
  /// central directory (bit 13).
  bool is_encrypted() const { return (flags & 0x2041) != 0; }
};

struct ZipDirectory {
  /// In the order of the central directory.
  std::vector<ZipMember> members;
  /// Where the central directory begins: every member's data lie before it.
  std::uint64_t data_end = 0;
};

/// Finds the end record (scanning back over the archive comment, which must reach
/// exactly to the end of the file), follows the ZIP64 locator where there is one,
/// and reads every central directory entry.
/// Checks that the records lie inside the file and agree with each other, that the
/// number of entries is the one declared, and that members do not overlap (which
/// bounds the work of reading them all by the size of the file). Memory grows with
/// the entries actually present, never with a declared count or size.
/// Throws DamagedArchiveError; UnsupportedArchiveError for an archive split over
/// several files; OsError when reading fails.
ZipDirectory read_zip_directory(const RandomAccessFile& file);

}  // namespace damsul

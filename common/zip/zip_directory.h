// The central directory of a ZIP archive: where it lies, and its entries one by one.
#pragma once

#include <cstdint>
#include <string>

#include "common/zip/random_access_file.h"
#include "common/zip/read_window.h"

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

/// Where the central directory lies. No member is held in memory: readers walk the
/// entries with ZipDirectoryReader whenever they need them.
struct ZipDirectory {
  /// Where the central directory begins: every member's data lie before it.
  std::uint64_t data_end = 0;
  std::uint64_t size = 0;
  /// The number of entries, as declared and as present.
  std::uint64_t entries = 0;
};

/// Finds the end record (scanning back over the archive comment, which must reach
/// exactly to the end of the file), follows the ZIP64 locator where there is one,
/// and reads every central directory entry once.
/// Checks that the records lie inside the file and agree with each other, that the
/// number of entries is the one declared, and that members do not overlap (which
/// bounds the work of reading them all by the size of the file). Memory stays flat
/// whatever the number of entries, except for archives whose entries are not in the
/// order of their data (no writer makes them): those need 16 bytes per member.
/// Throws DamagedArchiveError; UnsupportedArchiveError for an archive split over
/// several files; OsError when reading fails.
ZipDirectory read_zip_directory(const RandomAccessFile& file);

/// The entries of a central directory in their order, read through one window.
class ZipDirectoryReader {
 public:
  /// The window holds the largest possible entry (46 bytes and three 16-bit lengths).
  static constexpr std::size_t kWindowSize = 256 * 1024;

  ZipDirectoryReader(const RandomAccessFile& file, const ZipDirectory& directory);

  /// Reads the next entry into `member`, whose strings keep their storage from one
  /// entry to the next. Returns false after the last entry. Throws
  /// DamagedArchiveError for an entry that is cut short or damaged, or for more or
  /// fewer entries than declared (never after read_zip_directory accepted the file,
  /// unless it changed since); OsError when reading fails.
  bool next(ZipMember& member);

 private:
  ReadWindow window_;
  std::uint64_t pos_;
  std::uint64_t end_;
  std::uint64_t entries_;
  std::uint64_t read_ = 0;
};

}  // namespace damsul

// Reading, testing and extracting ZIP archives: stored and deflate members,
// ZIP64 sizes and offsets, data descriptors, UTF-8 and code page 437 names.
//
// Errors: a file that is not a readable ZIP archive, or a member whose data cannot
// be decoded, raises DamagedArchiveError (common/base/error.h) with a message saying
// why; what the reader does not implement raises UnsupportedArchiveError
// (common/zip/zip_error.h); a failing system call raises OsError. No input makes the
// reader crash, loop without end or read outside the file. Memory holds a few
// buffers of 256 KiB, whatever counts and sizes the archive declares: no member
// list is kept, the central directory is read through a window whenever the
// members are needed. Extraction adds an entry per distinct folder and 8 bytes per
// file member (common/zip/member_path_check.h), whatever the nesting depth.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/file_system.h"
#include "common/zip/random_access_file.h"
#include "common/zip/zip_directory.h"
#include "common/zip/zip_error.h"
#include "common/zip/zip_member_reader.h"

namespace damsul {

class ZipArchive {
 public:
  /// Opens the file and reads its central directory; no member data yet. The file
  /// stays open until the archive is destroyed. Throws OsError when the file
  /// cannot be opened or read; DamagedArchiveError when it is not a readable ZIP
  /// archive; UnsupportedArchiveError for an archive split over several files.
  explicit ZipArchive(const std::filesystem::path& file);
  /// The same over a file already open (tests and fuzzing read from memory).
  explicit ZipArchive(std::unique_ptr<RandomAccessFile> file);

  /// Calls `visit` with every member, in the order of the central directory. The
  /// member passed is valid during the call only. Throws OsError when reading fails.
  void for_each_member(const std::function<void(const ZipMember&)>& visit) const;

  /// The sum of the declared uncompressed sizes, folders counting 0, from the
  /// central directory alone. Saturates at the largest value instead of wrapping.
  std::uint64_t total_uncompressed_size() const;

  /// Whether some member's whole name is exactly `name`: no folder part, same
  /// letter case, compared with the name as stored (decoded to UTF-8).
  bool has_top_level_file(std::string_view name) const;

  /// The data of the first member whose whole name is exactly `name` (as
  /// has_top_level_file compares), checked as first_bad_member checks; nothing
  /// when there is no such member. A member that fails its checks, or declares or
  /// holds more than `most` bytes, raises DamagedArchiveError naming it.
  std::optional<std::string> read_top_level_file(std::string_view name, std::size_t most) const;

  /// A reader of the members' data (for members that for_each_member gave), for a
  /// walk that streams some of them: see ZipMemberReader for its checks. It reads
  /// through this archive's file and lives no longer than the archive.
  std::unique_ptr<ZipMemberReader> member_reader() const;

  /// Reads every member once in full, in central directory order, and checks its
  /// local header, its sizes and its CRC-32. Returns the name (as stored, decoded
  /// to UTF-8) of the first member that fails, or nothing when all pass.
  /// Throws UnsupportedArchiveError when it reaches an encrypted member or one
  /// with another method than stored and deflate; DamagedArchiveError when a
  /// member's deflate data cannot be decoded; OsError; Interrupted.
  std::optional<std::string> first_bad_member() const;

  /// Extracts every member, in central directory order, below `folder`, which
  /// must exist. Names are sanitised by extraction_components (common/zip/zip_names.h):
  /// drive letters, leading separators, empty, "." and ".." components dropped,
  /// names Windows cannot hold mapped; a member with nothing left is skipped.
  /// - Folder members become folders. Every other member (a regular file, and also
  ///   a symbolic link, device or named pipe recorded by a Unix writer) becomes a
  ///   regular file holding the member's data: no link or device is ever created.
  ///   Permissions and times are not restored.
  /// - Before anything is written, every member's path is checked: one more than
  ///   64 folders deep or 1024 bytes long, or two members whose paths differ only
  ///   in letter case or only in what the name mapping replaced (so that one of
  ///   them would silently replace the other, on some systems or on all), make
  ///   the archive damaged (DamagedArchiveError). The same member name twice is
  ///   no collision.
  /// - Nothing is created or written through a link: an existing link or file
  ///   where a folder is needed, or a link or folder where a file goes, raises
  ///   OsError. A later member of the same name replaces an earlier file.
  /// - Every member is checked as by first_bad_member; one that fails raises
  ///   DamagedArchiveError naming it, and what was written so far stays for the
  ///   caller to remove.
  /// Throws UnsupportedArchiveError, DamagedArchiveError, OsError, Interrupted.
  /// Folders and files are made through `fs`. A member whose whole name is
  /// `written_last` (when given) is written after all the others, under its name
  /// with ".part" appended and then renamed, so that its presence tells a reader
  /// that the extraction was not cut off.
  void extract_all(const std::filesystem::path& folder, FileSystem& fs = real_file_system(),
                   std::string_view written_last = {}) const;

 private:
  std::unique_ptr<RandomAccessFile> file_;
  ZipDirectory directory_;
};

}  // namespace damsul

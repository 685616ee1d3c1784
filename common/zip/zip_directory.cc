/*
 * Parses the central directory of a ZIP archive from a RandomAccessFile. read_zip_directory scans
 * back from the end of the file for the end record, and follows the ZIP64 locator when one lies
 * just before it. It then checks that the directory fits before that record and walks every entry
 * once to check that each member lies inside the data and that members do not overlap. A second
 * walk, with sorted spans, happens only when entries are out of data order. ZipDirectoryReader
 * decodes one entry per call from a ReadWindow. Any inconsistency throws DamagedArchiveError
 * through damaged.
 */
#include "common/zip/zip_directory.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/zip/zip_error.h"
#include "common/zip/zip_names.h"

namespace damsul {
namespace {

constexpr std::string_view kEndMagic("PK\x05\x06", 4);
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
// These are the fixed sizes of the end record, ZIP64 locator, ZIP64 end record, central directory
// entry and local header, without their variable parts.
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kEntrySize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
// The comment length is a 16-bit field, which bounds how far before the end of the file the end
// record can start.
constexpr std::uint64_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A 32-bit field holding this value means the real value is in the ZIP64 extra field.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

[[noreturn]] void damaged(const std::string& why) {
  throw DamagedArchiveError("not a readable ZIP archive: " + why);
}

// Little-endian fields of a record in memory; reading past its end means the
// record is damaged. A view: the bytes must outlive it.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::string_view bytes) : bytes_(bytes) {}

  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::string_view bytes(std::size_t count) {
    if (count > remaining()) damaged("a record is cut short");
    const std::string_view part = bytes_.substr(pos_, count);
    pos_ += count;
    return part;
  }
  void skip(std::size_t count) { bytes(count); }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::uint64_t take(std::size_t count) {
    const std::string_view part = bytes(count);
    std::uint64_t value = 0;
    // Bytes are assembled from last to first, so the first byte is the lowest: bytes 0x34 0x12
    // give 0x1234.
    for (std::size_t i = count; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(part[i]);
    return value;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

std::string read_exact(const RandomAccessFile& file, std::uint64_t offset, std::uint64_t count) {
  std::string bytes(count, '\0');
  // Fewer bytes than the records promise means the file is shorter than they say, which is treated
  // as damage rather than as an OS error.
  if (file.read_at(offset, bytes.data(), bytes.size()) != bytes.size()) {
    damaged("the file ends early");
  }
  return bytes;
}

// The end record is the last 22 bytes unless a comment follows it: scan back
// for a signature whose comment length reaches exactly to the end of the file.
std::uint64_t find_end_record(const RandomAccessFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEndSize) damaged("the file is too short");
  // Only the last 22 + 65535 bytes can hold the end record, so that tail is read once and searched
  // in memory.
  const std::uint64_t tail_size = std::min(size, kEndSize + kMaxCommentSize);
  const std::uint64_t tail_start = size - tail_size;
  const std::string tail = read_exact(file, tail_start, tail_size);
  // The first pos tried is tail_size - 22, the last place a whole record fits, and pos moves back
  // to 0. The first signature whose comment length matches is taken, so a comment-free archive is
  // found at once.
  for (std::uint64_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
    if (tail.compare(pos, 4, kEndMagic) != 0) continue;
    LittleEndianReader record(std::string_view(tail).substr(pos + 4, kEndSize - 4));
    record.skip(16);
    // The 16 skipped bytes are the disk numbers, counts, size and offset. Example: a 122-byte tail
    // with the signature at 90 needs a comment length of 122 - 90 - 22 = 10.
    if (record.u16() == tail_size - pos - kEndSize) return tail_start + pos;
  }
  damaged("no end of central directory record");
}

struct DirectoryLocation {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;  // the directory ends at or before this offset
};

// The records of an archive in one file all name disk 0.
void check_single_file(bool single) {
  if (!single) {
    throw UnsupportedArchiveError("ZIP archives split over several files are not supported");
  }
}

void check_entry_counts(std::uint64_t on_this_disk, std::uint64_t total) {
  if (on_this_disk != total) damaged("the end record's entry counts disagree");
}

DirectoryLocation read_zip64_end(const RandomAccessFile& file, std::uint64_t locator_pos) {
  const std::string locator_bytes = read_exact(file, locator_pos, kLocatorSize);
  LittleEndianReader locator(locator_bytes);
  locator.skip(4);
  const std::uint32_t end_disk = locator.u32();
  const std::uint64_t end_pos = locator.u64();
  const std::uint32_t disks = locator.u32();
  check_single_file(end_disk == 0 && disks <= 1);
  // The ZIP64 end record must start before the locator with room for its 56 bytes. The test is
  // written so that no subtraction wraps.
  if (end_pos > locator_pos || locator_pos - end_pos < kZip64EndSize) {
    damaged("the ZIP64 end record lies outside the file");
  }
  const std::string end_bytes = read_exact(file, end_pos, kZip64EndSize);
  LittleEndianReader end(end_bytes);
  if (end.u32() != kZip64EndSignature) damaged("the ZIP64 end record is missing");
  const std::uint64_t record_size = end.u64();
  // record_size counts the bytes after its own 4-byte signature and 8-byte size field, so it is at
  // least 44, and it must end before the locator.
  if (record_size < kZip64EndSize - 12 || record_size > locator_pos - end_pos - 12) {
    damaged("the ZIP64 end record has a wrong size");
  }
  end.skip(4);
  const std::uint32_t disk = end.u32();
  const std::uint32_t directory_disk = end.u32();
  check_single_file(disk == 0 && directory_disk == 0);
  DirectoryLocation location;
  const std::uint64_t on_this_disk = end.u64();
  location.entries = end.u64();
  check_entry_counts(on_this_disk, location.entries);
  location.size = end.u64();
  location.offset = end.u64();
  location.limit = end_pos;
  return location;
}

DirectoryLocation locate_directory(const RandomAccessFile& file) {
  const std::uint64_t end_pos = find_end_record(file);
  // A ZIP64 locator, when present, fills the 20 bytes just before the end record. Its signature
  // decides which record gives the directory's location.
  if (end_pos >= kLocatorSize) {
    const std::string signature = read_exact(file, end_pos - kLocatorSize, 4);
    if (LittleEndianReader(signature).u32() == kZip64LocatorSignature) {
      return read_zip64_end(file, end_pos - kLocatorSize);
    }
  }
  const std::string end_bytes = read_exact(file, end_pos, kEndSize);
  LittleEndianReader end(end_bytes);
  end.skip(4);
  const std::uint16_t disk = end.u16();
  const std::uint16_t directory_disk = end.u16();
  check_single_file(disk == 0 && directory_disk == 0);
  DirectoryLocation location;
  const std::uint16_t on_this_disk = end.u16();
  location.entries = end.u16();
  check_entry_counts(on_this_disk, location.entries);
  location.size = end.u32();
  location.offset = end.u32();
  location.limit = end_pos;
  return location;
}

// The ZIP64 extra field holds, in this order, each of the uncompressed size, the
// compressed size and the local header offset whose 32-bit field is saturated.
void apply_zip64_extra(std::string_view extra, bool size, bool compressed_size, bool offset,
                       ZipMember& member) {
  LittleEndianReader fields(extra);
  // Each field is an id, a length and its data. Fewer than 4 bytes left cannot start another field
  // and are ignored.
  while (fields.remaining() >= 4) {
    const std::uint16_t id = fields.u16();
    const std::uint16_t length = fields.u16();
    if (length > fields.remaining()) damaged("an extra field runs past its entry");
    LittleEndianReader data(fields.bytes(length));
    if (id != kZip64ExtraId) continue;
    // Only the saturated fields are present, in this fixed order, so each read takes the next 8
    // bytes. Data too short for them throws through the reader.
    if (size) member.size = data.u64();
    if (compressed_size) member.compressed_size = data.u64();
    if (offset) member.local_header_offset = data.u64();
    // Only the first ZIP64 field is applied. Without one, the saturated 32-bit values stay as
    // read.
    return;
  }
}

// Each member's local header and data must end before the next member begins,
// and the last before the central directory. Entries in the order of their data
// (as writers store them) are checked one after the other; any other order needs
// the spans of all members, sorted.
class OverlapCheck {
 public:
  explicit OverlapCheck(std::uint64_t data_end) : data_end_(data_end) {}

  void add(const ZipMember& m) {
    // The three tests avoid any sum that could wrap: the header starts inside the data, the
    // compressed data fit after it, and 30 header bytes fit as well. Example: data_end 100, offset
    // 60 and compressed size 20 leave 20 < 30, so the member is refused.
    if (m.local_header_offset > data_end_ ||
        m.compressed_size > data_end_ - m.local_header_offset ||
        data_end_ - m.local_header_offset - m.compressed_size < kLocalHeaderSize) {
      damaged("member '" + m.name + "' lies outside the archive's data");
    }
    // Only the 30 fixed bytes of the local header are counted, so the member's real end may lie
    // further on.
    const std::uint64_t least_end = m.local_header_offset + kLocalHeaderSize + m.compressed_size;
    // Once an offset goes backwards, this sequential test stops for the rest of the walk, and the
    // sorted check runs afterwards instead.
    if (m.local_header_offset < last_offset_) in_order_ = false;
    if (in_order_ && m.local_header_offset < last_end_) damaged("members overlap");
    last_offset_ = m.local_header_offset;
    last_end_ = least_end;
  }

  bool in_order() const { return in_order_; }

 private:
  std::uint64_t data_end_;
  std::uint64_t last_offset_ = 0;
  std::uint64_t last_end_ = 0;
  bool in_order_ = true;
};

void check_no_overlap_in_any_order(const RandomAccessFile& file, const ZipDirectory& directory) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, least end
  spans.reserve(directory.entries);
  ZipDirectoryReader reader(file, directory);
  for (ZipMember m; reader.next(m);) {
    spans.emplace_back(m.local_header_offset,
                       m.local_header_offset + kLocalHeaderSize + m.compressed_size);
  }
  // Once spans are sorted by offset, any overlap shows between neighbours: a span that reaches
  // past a later start also reaches past the next one's start.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].second > spans[i].first) damaged("members overlap");
  }
}

}  // namespace

ZipDirectory read_zip_directory(const RandomAccessFile& file) {
  const DirectoryLocation location = locate_directory(file);
  // The test is written as differences so that offset + size cannot wrap. The directory must end
  // at or before the end record.
  if (location.offset > location.limit || location.size > location.limit - location.offset) {
    damaged("the central directory lies outside the file");
  }
  // Every entry takes at least kEntrySize bytes: a larger count cannot be present.
  if (location.entries > location.size / kEntrySize) {
    damaged("the central directory holds fewer entries than declared");
  }
  const ZipDirectory directory{location.offset, location.size, location.entries};
  OverlapCheck overlap(directory.data_end);
  ZipDirectoryReader reader(file, directory);
  // This walk also checks the entry count, since next throws for more or fewer entries than
  // declared.
  for (ZipMember m; reader.next(m);) overlap.add(m);
  if (!overlap.in_order()) check_no_overlap_in_any_order(file, directory);
  return directory;
}

// The window's range ends where the directory ends, so no read goes beyond it.
ZipDirectoryReader::ZipDirectoryReader(const RandomAccessFile& file, const ZipDirectory& directory)
    : window_(file, directory.data_end + directory.size, kWindowSize),
      pos_(directory.data_end),
      end_(directory.data_end + directory.size),
      entries_(directory.entries) {}

bool ZipDirectoryReader::next(ZipMember& member) {
  // Reaching the end of the directory ends the walk, but only once every declared entry has been
  // read.
  if (pos_ == end_) {
    if (read_ != entries_) damaged("the central directory holds fewer entries than declared");
    return false;
  }
  if (read_ == entries_) damaged("the central directory holds more entries than declared");
  if (end_ - pos_ < kEntrySize) damaged("the central directory is cut short");
  // A view shorter than asked means the file ended inside the declared directory.
  const std::string_view fixed_bytes = window_.bytes(pos_, kEntrySize);
  if (fixed_bytes.size() != kEntrySize) damaged("the file ends early");
  LittleEndianReader fixed(fixed_bytes);
  if (fixed.u32() != kEntrySignature) damaged("a central directory entry is damaged");
  fixed.skip(4);  // versions
  member.flags = fixed.u16();
  member.method = fixed.u16();
  fixed.skip(4);  // time and date
  member.crc32 = fixed.u32();
  const std::uint32_t compressed_size = fixed.u32();
  const std::uint32_t size = fixed.u32();
  const std::uint16_t name_length = fixed.u16();
  const std::uint16_t extra_length = fixed.u16();
  const std::uint16_t comment_length = fixed.u16();
  fixed.skip(8);  // disk, attributes
  const std::uint32_t offset = fixed.u32();

  // The variable part is at most 3 × 65535 bytes, which the 256 KiB window can hold whole.
  const std::size_t variable = std::size_t{name_length} + extra_length + comment_length;
  // Comparing with what is left keeps an entry from running past the directory's end.
  if (end_ - pos_ - kEntrySize < variable) damaged("the central directory is cut short");
  const std::string_view rest_bytes = window_.bytes(pos_ + kEntrySize, variable);
  if (rest_bytes.size() != variable) damaged("the file ends early");
  LittleEndianReader rest(rest_bytes);
  member.stored_name.assign(rest.bytes(name_length));
  member.name = decode_member_name(member.stored_name);
  member.compressed_size = compressed_size;
  member.size = size;
  member.local_header_offset = offset;
  // Each flag says whether that 32-bit field was saturated, so only those fields are taken from
  // the ZIP64 extra field.
  apply_zip64_extra(rest.bytes(extra_length), size == kSaturated32, compressed_size == kSaturated32,
                    offset == kSaturated32, member);
  // The step covers the comment too, leaving pos_ at the next entry's signature.
  pos_ += kEntrySize + variable;
  ++read_;
  return true;
}

}  // namespace damsul

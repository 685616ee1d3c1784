/*
 * Assembles ZIP archives byte by byte. For each entry, fields_of computes the shared header values
 * once, the local record is written with the data, and the matching central directory entry is
 * kept. The directory, an optional ZIP64 end record with its locator, and the end record follow.
 * Every override is written as given, so an archive's fields can disagree with its data.
 */
#include "common/testing/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace damsul::testing {
namespace {

constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

// Little-endian: put(out, 0x1234, 2) appends 0x34 then 0x12, and bytes above the count are
// dropped.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
void put16(std::string& out, std::uint64_t value) { put(out, value, 2); }
void put32(std::string& out, std::uint64_t value) { put(out, value, 4); }
void put64(std::string& out, std::uint64_t value) { put(out, value, 8); }

struct HeaderFields {
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t compressed_size;
  std::uint64_t size;
  std::uint64_t offset;
  std::string extra;
};

HeaderFields fields_of(const ZipEntry& entry, std::uint64_t payload_size, std::uint64_t offset) {
  // Method 8 means deflate and 0 means stored. The CRC is taken from the uncompressed data, while
  // compressed_size is the payload's length.
  HeaderFields f{entry.method.value_or(entry.deflate ? 8 : 0),
                 entry.crc.value_or(crc32_of(entry.data)),
                 payload_size,
                 entry.declared_size.value_or(entry.data.size()),
                 offset,
                 {}};
  if (entry.zip64) {
    // ZIP64 extra field: tag 1, then 24 data bytes for three 8-byte values in the order size,
    // compressed size, offset.
    put16(f.extra, 0x0001);
    put16(f.extra, 24);
    put64(f.extra, f.size);
    put64(f.extra, f.compressed_size);
    put64(f.extra, f.offset);
  }
  return f;
}

// The fields that local header and central directory entry share.
void put_common(std::string& out, const ZipEntry& entry, const HeaderFields& f,
                std::string_view name) {
  put16(out, 45);  // version needed: ZIP64
  put16(out, entry.flags | (entry.descriptor ? 0x0008 : 0));
  put16(out, f.method);
  put16(out, 0);       // time
  put16(out, 0x0021);  // date: 1980-01-01
  put32(out, f.crc);
  // With zip64 the 32-bit fields hold 0xFFFFFFFF, which sends readers to the extra field.
  put32(out, entry.zip64 ? kSaturated32 : f.compressed_size);
  put32(out, entry.zip64 ? kSaturated32 : f.size);
  put16(out, name.size());
  put16(out, f.extra.size());
}

// The local header and the data, with the data descriptor where there is one.
std::string local_record(const ZipEntry& entry, const HeaderFields& central,
                         const std::string& payload) {
  // Starts from the central values so both headers agree unless the entry overrides them. With a
  // descriptor, the local CRC and sizes are zero and the ZIP64 extra keeps only two zeroed sizes.
  HeaderFields local = central;
  local.method = entry.local_method.value_or(central.method);
  if (entry.descriptor) {
    local.crc = 0;
    local.compressed_size = 0;
    local.size = 0;
    local.extra.clear();
    if (entry.zip64) {
      put16(local.extra, 0x0001);
      put16(local.extra, 16);
      put64(local.extra, 0);
      put64(local.extra, 0);
    }
  }
  local.extra += entry.local_extra;
  const std::string name = entry.local_name.value_or(entry.name);
  std::string out;
  put32(out, 0x04034b50);
  put_common(out, entry, local, name);
  out += name + local.extra + payload;
  if (entry.descriptor) {
    if (entry.descriptor_signature) put32(out, 0x08074b50);
    put32(out, central.crc);
    put(out, central.compressed_size, entry.zip64 ? 8 : 4);
    put(out, central.size, entry.zip64 ? 8 : 4);
  }
  return out;
}

std::string directory_entry(const ZipEntry& entry, const HeaderFields& f) {
  std::string out;
  put32(out, 0x02014b50);
  // 0x032D when a mode is set: system 3 (Unix) in the high byte and version 45 in the low byte.
  put16(out, entry.unix_mode != 0 ? (3 << 8 | 45) : 45);  // made by
  put_common(out, entry, f, entry.name);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // The Unix mode goes in the high 16 bits of the external attributes; for example, 0100644
  // becomes 0x81A40000.
  put32(out, std::uint64_t{entry.unix_mode} << 16);
  put32(out, entry.zip64 ? kSaturated32 : f.offset);
  out += entry.name + f.extra;
  return out;
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or checksum; level 9, memory level
  // 8.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound sizes the output for the whole input, so a single Z_FINISH call must reach
  // Z_STREAM_END.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
  std::string out;
  std::vector<std::string> entries_of_directory;
  for (const ZipEntry& entry : entries) {
    const std::string payload = entry.deflate ? raw_deflate(entry.data) : entry.data;
    // Each local record's offset is the archive length before that record is appended.
    const HeaderFields f = fields_of(entry, payload.size(), out.size());
    out += local_record(entry, f, payload);
    entries_of_directory.push_back(directory_entry(entry, f));
  }
  std::string directory;
  if (layout.directory_order.empty()) {
    for (const std::string& entry : entries_of_directory) directory += entry;
  } else {
    for (const std::size_t i : layout.directory_order) directory += entries_of_directory.at(i);
  }
  // The declared entry count follows the directory actually written, not the number of data
  // records.
  const std::uint64_t count =
      layout.directory_order.empty() ? entries.size() : layout.directory_order.size();
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (layout.zip64_end) {
    const std::uint64_t end_offset = out.size();
    put32(out, 0x06064b50);
    // 44 is the size of the record after its signature and this field: 2 + 2 + 4 + 4 + 8 + 8 + 8 +
    // 8.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, directory_offset);
    // Locator: its signature, disk 0, the ZIP64 end record's offset, and one disk in all.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64_end ? 0xFFFF : count);
  put16(out, layout.zip64_end ? 0xFFFF : count);
  put32(out, layout.zip64_end ? kSaturated32 : directory.size());
  put32(out, layout.zip64_end ? kSaturated32 : directory_offset);
  put16(out, layout.comment.size());
  out += layout.comment;
  return out;
}

std::string app_release(const std::string& version, const std::string& entry_text) {
  return build_zip({{.name = "main.py", .data = entry_text},
                    {.name = "config.py", .data = "CONFIG = {'version': '" + version + "'}\n"}});
}

}  // namespace damsul::testing

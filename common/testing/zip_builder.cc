#include "common/testing/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace damsul::testing {
namespace {

constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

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
  HeaderFields f{entry.method.value_or(entry.deflate ? 8 : 0),
                 entry.crc.value_or(crc32_of(entry.data)),
                 payload_size,
                 entry.declared_size.value_or(entry.data.size()),
                 offset,
                 {}};
  if (entry.zip64) {
    put16(f.extra, 0x0001);
    put16(f.extra, 24);
    put64(f.extra, f.size);
    put64(f.extra, f.compressed_size);
    put64(f.extra, f.offset);
  }
  return f;
}

// The fields that local header and central directory entry share.
void put_common(std::string& out, const ZipEntry& entry, const HeaderFields& f) {
  put16(out, 45);  // version needed: ZIP64
  put16(out, entry.flags);
  put16(out, f.method);
  put16(out, 0);       // time
  put16(out, 0x0021);  // date: 1980-01-01
  put32(out, f.crc);
  put32(out, entry.zip64 ? kSaturated32 : f.compressed_size);
  put32(out, entry.zip64 ? kSaturated32 : f.size);
  put16(out, entry.name.size());
  put16(out, f.extra.size());
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string raw_deflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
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
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const std::string payload = entry.deflate ? raw_deflate(entry.data) : entry.data;
    const HeaderFields f = fields_of(entry, payload.size(), out.size());

    put32(out, 0x04034b50);
    put_common(out, entry, f);
    out += entry.name + f.extra + payload;

    put32(directory, 0x02014b50);
    put16(directory, entry.unix_mode != 0 ? (3 << 8 | 45) : 45);  // made by
    put_common(directory, entry, f);
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, std::uint64_t{entry.unix_mode} << 16);
    put32(directory, entry.zip64 ? kSaturated32 : f.offset);
    directory += entry.name + f.extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (layout.zip64_end) {
    const std::uint64_t end_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64_end ? 0xFFFF : entries.size());
  put16(out, layout.zip64_end ? 0xFFFF : entries.size());
  put32(out, layout.zip64_end ? kSaturated32 : directory.size());
  put32(out, layout.zip64_end ? kSaturated32 : directory_offset);
  put16(out, layout.comment.size());
  out += layout.comment;
  return out;
}

}  // namespace damsul::testing

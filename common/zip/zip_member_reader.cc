/*
 * Streams one ZIP member's data at a time. read rejects encrypted members and unsupported methods,
 * find_data checks the local header and finds where the data begin, and copy_stored or inflate
 * pull pieces through next_piece from the shared ReadWindow. Every uncompressed piece passes
 * through a DataCheck, which counts the bytes and accumulates the CRC-32 before it hands the piece
 * to the sink. Faults in a member's own data come back as a message; decoding, read and
 * interruption failures are thrown. The window, the output buffer and the inflater (made lazily)
 * persist from one call of read to the next.
 */
#include "common/zip/zip_member_reader.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "common/base/interrupt.h"
#include "common/zip/zip_error.h"

namespace damsul {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;

// Reads `count` bytes as a little-endian unsigned number, folding from the last byte down: the
// bytes 0x34, 0x12 give 0x1234. `count` must not exceed 8.
std::uint64_t little_endian(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// Both the size and the CRC-32 are checked once all data are read.
class DataCheck {
 public:
  explicit DataCheck(const ZipMember& member) : member_(member) {}

  // False once the data run longer than declared.
  bool add(std::string_view piece, const std::function<void(std::string_view)>& sink) {
    // Compares the piece with the remaining allowance instead of adding first, so length_ cannot
    // overflow. length_ never exceeds member_.size, because only accepted pieces add to it.
    if (piece.size() > member_.size - length_) return false;
    length_ += piece.size();
    crc_ =
        crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    // The sink sees a piece only after it has been counted, so a rejected piece never reaches the
    // sink.
    sink(piece);
    return true;
  }

  std::optional<std::string> fault() const {
    // Length is tested before the CRC, so a short or long member reports its sizes rather than a
    // CRC failure.
    if (length_ != member_.size) {
      return "holds " + std::to_string(length_) + " bytes but declares " +
             std::to_string(member_.size);
    }
    if (crc_ != member_.crc32) return std::string("fails its CRC-32 test");
    return std::nullopt;
  }

 private:
  // Refers to the caller's member, so a DataCheck must not outlive it.
  const ZipMember& member_;
  std::uint64_t length_ = 0;
  // crc32 with a null buffer returns zlib's initial CRC value.
  uLong crc_ = crc32(0, nullptr, 0);
};

std::string longer_than_declared() { return "holds more data than it declares"; }

}  // namespace

// A raw deflate stream (no zlib header), as ZIP stores it; one for all members,
// reset before each, so that no member pays for the inflater's allocations.
class ZipMemberReader::Inflater {
 public:
  Inflater() {
    // Negative window bits select raw deflate with the largest window; any init failure is
    // reported as bad_alloc.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
};

ZipMemberReader::ZipMemberReader(const RandomAccessFile& file, std::uint64_t data_end)
    : data_end_(data_end), window_(file, data_end, kChunkSize), output_(kChunkSize) {}

ZipMemberReader::~ZipMemberReader() = default;

std::optional<std::string> ZipMemberReader::read(
    const ZipMember& member, const std::function<void(std::string_view)>& sink) {
  // These checks come before any read, so they throw even for a member whose local header is
  // damaged.
  if (member.is_encrypted()) {
    throw UnsupportedArchiveError("member '" + member.name + "' is encrypted");
  }
  if (member.method != kStored && member.method != kDeflated) {
    throw UnsupportedArchiveError("member '" + member.name + "' uses compression method " +
                                  std::to_string(member.method) +
                                  "; only stored and deflate are supported");
  }
  throw_if_interrupted();
  const std::optional<std::uint64_t> offset = find_data(member);
  // A bad local header is returned as the member's fault rather than thrown, so first_bad_member
  // can name the member.
  if (!offset) return std::string("has a damaged local header");
  return member.method == kStored ? copy_stored(member, *offset, sink)
                                  : inflate(member, *offset, sink);
}

// The local header repeats the name; its extra field may differ from the central
// directory's, so only its lengths are taken from it. Sizes and CRC-32 come from
// the central directory (the local copies are zero when a data descriptor follows).
std::optional<std::uint64_t> ZipMemberReader::find_data(const ZipMember& member) {
  const std::uint64_t start = member.local_header_offset;
  // Subtracts only after checking start <= data_end_, so nothing wraps: start 100 with data_end_
  // 120 leaves 20 bytes, fewer than 30, so there is no header.
  if (start > data_end_ || data_end_ - start < kLocalHeaderSize) return std::nullopt;
  const std::string_view header = window_.bytes(start, kLocalHeaderSize);
  // The window may return fewer bytes than asked; a short header counts as damaged.
  if (header.size() != kLocalHeaderSize) return std::nullopt;
  if (little_endian(header.data(), 4) != kLocalSignature) return std::nullopt;
  const std::uint64_t name_length = little_endian(header.data() + 26, 2);
  const std::uint64_t extra_length = little_endian(header.data() + 28, 2);
  const std::uint64_t data = start + kLocalHeaderSize + name_length + extra_length;
  // The declared compressed data must also end at or before data_end_.
  if (data > data_end_ || member.compressed_size > data_end_ - data) return std::nullopt;
  // Lengths are compared first, so the name read below is at most 65535 bytes, well within the
  // window.
  if (name_length != member.stored_name.size()) return std::nullopt;
  if (window_.bytes(start + kLocalHeaderSize, name_length) != member.stored_name) {
    return std::nullopt;
  }
  return data;
}

// The next piece of a member's data from the window; the interruption is noticed
// before every refill.
std::string_view ZipMemberReader::next_piece(std::uint64_t offset, std::uint64_t left) {
  throw_if_interrupted();
  const std::string_view piece = window_.some(offset, left);
  // An empty piece is taken to mean the file ends before the member's data do.
  if (piece.empty()) throw DamagedArchiveError("not a readable ZIP archive: the file ends early");
  return piece;
}

std::optional<std::string> ZipMemberReader::copy_stored(
    const ZipMember& member, std::uint64_t offset,
    const std::function<void(std::string_view)>& sink) {
  DataCheck check(member);
  // Reads exactly compressed_size bytes; for a stored member, DataCheck then compares that count
  // with size.
  for (std::uint64_t left = member.compressed_size; left > 0;) {
    const std::string_view piece = next_piece(offset, left);
    if (!check.add(piece, sink)) return longer_than_declared();
    offset += piece.size();
    left -= piece.size();
  }
  return check.fault();
}

std::optional<std::string> ZipMemberReader::inflate(
    const ZipMember& member, std::uint64_t offset,
    const std::function<void(std::string_view)>& sink) {
  DataCheck check(member);
  // The inflater is created only once, at the first deflate member.
  if (!inflater_) inflater_ = std::make_unique<Inflater>();
  z_stream& z = inflater_->stream;
  // The reset clears the previous member's stream state.
  if (inflateReset(&z) != Z_OK) throw std::bad_alloc();
  // Dropping leftover input forces the first turn to fetch this member's bytes instead of the
  // previous member's.
  z.avail_in = 0;
  std::uint64_t left = member.compressed_size;
  // The loop ends only on Z_STREAM_END; every other way out either returns a fault or throws.
  for (int status = Z_OK; status != Z_STREAM_END;) {
    // New input is fetched only once zlib has consumed the previous piece, which next_in still
    // points into.
    if (z.avail_in == 0 && left > 0) {
      const std::string_view piece = next_piece(offset, left);
      offset += piece.size();
      left -= piece.size();
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      z.avail_in = static_cast<uInt>(piece.size());
    }
    // Each turn offers the whole output buffer, so no piece given to the sink exceeds
    // output_.size().
    z.next_out = reinterpret_cast<Bytef*>(output_.data());
    z.avail_out = static_cast<uInt>(output_.size());
    status = ::inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR is not fatal here; it is judged below.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      throw DamagedArchiveError(
          "member '" + member.name + "' cannot be decoded: " +
          (z.msg != nullptr ? z.msg : "deflate error " + std::to_string(status)));
    }
    const std::size_t produced = output_.size() - z.avail_out;
    if (!check.add(std::string_view(output_.data(), produced), sink)) return longer_than_declared();
    // Z_BUF_ERROR: no progress was possible; only fresh input can help.
    if (status == Z_BUF_ERROR && (left == 0 || z.avail_in != 0)) {
      // A stall with input still pending, or with no compressed bytes left to fetch, cannot be
      // resolved: a truncated stream whose left reached 0 ends here instead of looping.
      return std::string("has compressed data that end early");
    }
  }
  // After Z_STREAM_END, any unconsumed input or unread declared bytes mean the compressed data run
  // past the stream's end.
  if (z.avail_in != 0 || left != 0) return std::string("has compressed data beyond its end");
  return check.fault();
}

}  // namespace damsul

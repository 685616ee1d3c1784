// Hand-built ZIP archives for tests: sound ones, and with one field set wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace damsul::testing {

/// One member. The defaults give a sound stored member; each override writes a
/// value the data do not have.
struct ZipEntry {
  std::string name = {};  // bytes as stored
  std::string data = {};  // uncompressed
  bool deflate = false;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> method = std::nullopt;  // instead of 0 (stored) or 8 (deflate)
  std::optional<std::uint32_t> crc = std::nullopt;     // instead of the data's CRC-32
  std::optional<std::uint64_t> declared_size = std::nullopt;  // instead of the data's length
  bool zip64 = false;           // sizes and offset in a ZIP64 extra field
  std::uint32_t unix_mode = 0;  // when not 0: made by Unix, with this file mode
  // What only the local header says, as writers that stream may write it:
  // flag bit 3, zeros for the CRC-32 and sizes, and a data descriptor after the
  // data (with its optional signature; sizes of 8 bytes when zip64).
  bool descriptor = false;
  bool descriptor_signature = true;
  std::optional<std::string> local_name = std::nullopt;  // instead of `name`
  std::string local_extra = {};                          // an extra field of its own
  std::optional<std::uint16_t> local_method = std::nullopt;
};

struct ZipLayout {
  bool zip64_end = false;    // ZIP64 end record and locator before the end record
  std::string comment = {};  // the archive comment after the end record
  // The entries' order in the central directory, as indices into the entries;
  // empty: the order of their data.
  std::vector<std::size_t> directory_order = {};
};

/// The bytes of an archive holding `entries`, in this order.
std::string build_zip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

/// A release of the app: an entry script holding `entry_text` and a settings
/// module that states `version`.
std::string app_release(const std::string& version, const std::string& entry_text);

/// `data` as a raw deflate stream, as ZIP members hold it.
std::string raw_deflate(std::string_view data);

/// The CRC-32 of `data`.
std::uint32_t crc32_of(std::string_view data);

}  // namespace damsul::testing

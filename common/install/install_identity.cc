#include "common/install/install_identity.h"

#include <fstream>
#include <optional>
#include <random>

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

std::string random_hex(std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;  // the system's own source: /dev/urandom, RtlGenRandom
  std::string text;
  while (text.size() < digits) {
    for (std::uint32_t word = source(), left = 8; left > 0 && text.size() < digits; --left) {
      text += kDigits[word & 0xF];
      word >>= 4;
    }
  }
  return text;
}

// The id in `file` when it is a regular file of this account holding one.
std::optional<std::string> trusted_id(FileSystem& fs, const fs::path& file) {
  if (fs.entry_kind(file) != EntryKind::kFile || !fs.owned_by_this_user(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(INSTALL_ID_DIGITS + 2, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.ends_with('\n')) text.pop_back();
  if (!is_install_id(text)) return std::nullopt;
  return text;
}

}  // namespace

bool is_install_id(std::string_view text) {
  if (text.size() != INSTALL_ID_DIGITS) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string install_id(FileSystem& fs, const InstallPaths& paths) {
  const fs::path file = paths.runtime / INSTALL_ID_FILE;
  if (const std::optional<std::string> found = trusted_id(fs, file)) return *found;
  if (fs.entry_kind(file) != EntryKind::kMissing) fs.remove_file(file);
  const std::string id = random_hex(INSTALL_ID_DIGITS);
  fs::path fresh = file;
  // Three appends: GCC 12 misreads "." + text as an overlapping copy.
  fresh += ".";
  fresh += random_hex(12);
  fresh += ".new";
  std::unique_ptr<OutputFile> out = fs.create_output_file(fresh);
  try {
    fs.make_owner_writable(fresh);  // POSIX: the owner's alone
    out->write(id + "\n");
    out->close();
    fs.flush_volume(paths.runtime);
    fs.rename_no_replace(fresh, file);
  } catch (const OsError&) {
    out.reset();  // closed first: Windows removes no open file
    try {
      fs.remove_file(fresh);
    } catch (const OsError&) {
    }
    // Another program made the id first: that one holds.
    if (const std::optional<std::string> made = trusted_id(fs, file)) return *made;
    throw;
  }
  fs.flush_folder(paths.runtime);
  return id;
}

}  // namespace damsul::install

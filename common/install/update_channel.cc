/*
 * Reads the release channel from the install's runtime folder and turns it into the check's path.
 * update_channel rejects anything but a regular file. It reads at most one byte past the size
 * limit, trims blanks and validates the name. channel_check_path then keeps "stable" on the old
 * path and puts any other name in its own folder.
 */
#include "common/install/update_channel.h"

#include <fstream>

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// A name and a line feed or two; more is no channel file.
constexpr std::size_t kMostFileBytes = 256;

// Only ASCII space, tab, CR and LF count; any other white space stays in the name and then fails
// is_channel_name.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string read_channel_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ChannelError(CHANNEL_FILE + std::string(" 파일을 열 수 없음"));
  // One byte past the limit is read so that an oversized file shows itself without being read
  // whole. A 1 MiB file yields 257 bytes and is refused.
  std::string text(kMostFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw ChannelError(CHANNEL_FILE + std::string(" 파일을 읽을 수 없음"));
  // gcount is the number of bytes actually read. A short file ends the read with eofbit and
  // failbit, not badbit, so it is no error.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

bool is_channel_name(std::string_view name) {
  if (name.empty() || name.size() > MOST_CHANNEL_CHARS) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string update_channel(FileSystem& fs, const InstallPaths& paths) {
  const fs::path file = paths.runtime / CHANNEL_FILE;
  switch (fs.entry_kind(file)) {
    case EntryKind::kMissing:
      return STABLE_CHANNEL;
    case EntryKind::kFile:
      break;
    default:  // a link could name any file; a pipe could block the read
      throw ChannelError(CHANNEL_FILE + std::string("이(가) 일반 파일이 아님"));
  }
  const std::string text = read_channel_file(file);
  const std::string_view name = trimmed(text);
  // The size check uses the untrimmed text, so a file of up to 256 bytes, blanks included, can
  // pass. The message quotes at most 64 characters of the trimmed text.
  if (text.size() > kMostFileBytes || !is_channel_name(name)) {
    throw ChannelError("채널 이름이 잘못됨(" + std::string(name.substr(0, 64)) +
                       ") — 영문자, 숫자, -, _ 로 된 " + std::to_string(MOST_CHANNEL_CHARS) +
                       "자 이하여야 함");
  }
  return std::string(name);
}

std::string channel_check_path(std::string_view channel) {
  // The comparison is exact: "Stable" is a different channel and gets "/Stable/check".
  if (channel == STABLE_CHANNEL) return "/check";
  std::string path = "/";  // appended piece by piece: GCC 12 misreads "/" + text
  path += channel;
  path += "/check";
  return path;
}

}  // namespace damsul::install

/*
 * Turns stored ZIP member names into UTF-8 text and into path components for extraction.
 * decode_member_name keeps a name that sanitize_utf8 leaves unchanged and otherwise maps each byte
 * through code page 437. extraction_components strips a leading drive prefix, splits on either
 * separator, drops empty, "." and ".." parts, and passes the rest through windows_safe_name.
 * windows_safe_name replaces forbidden characters and trailing dots and spaces, and prefixes
 * reserved device names with '_'.
 */
#include "common/zip/zip_names.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/text/utf8.h"

namespace damsul {
namespace {

// Code page 437, bytes 0x80 to 0xFF (the lower half is ASCII).
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string cp437_to_utf8(std::string_view stored) {
  std::u16string text;
  for (const char c : stored) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Bytes below 0x80 map to themselves; the rest index the table at byte - 0x80, so byte 0x80
    // reads entry 0.
    text.push_back(byte < 0x80 ? char16_t{byte} : kCp437High[byte - 0x80]);
  }
  return utf16_to_utf8(text);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Windows reserves these names for devices, with any extension after them.
bool is_device_name(std::string_view component) {
  // The stem is the text before the first dot, or the whole component when there is none; trailing
  // spaces are trimmed, so "Con .txt" gives stem "Con".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = upper_ascii(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  // Requires at least four characters, so a bare "COM" or "LPT" is not a device name.
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(upper).substr(3);
  // The suffix must be one digit or one of the three two-byte superscript sequences, so "com10" is
  // not a device name.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool is_forbidden_character(char c) {
  // The unsigned comparison lets UTF-8 bytes of 0x80 and above pass unchanged.
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

}  // namespace

std::string decode_member_name(std::string_view stored) {
  if (sanitize_utf8(stored) == stored) return std::string(stored);
  return cp437_to_utf8(stored);
}

std::vector<std::string> extraction_components(std::string_view name) {
  // Only a drive prefix at the very start is dropped. A later "C:" component goes through
  // windows_safe_name instead, so "a/C:/b" gives "a/C_/b".
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  std::vector<std::string> components;
  while (!name.empty()) {
    const auto end = std::find_if(name.begin(), name.end(), is_separator);
    const std::string_view component(name.begin(), end);
    if (!component.empty() && component != "." && component != "..") {
      components.push_back(windows_safe_name(component));
    }
    // Removes the component and the separator after it, if any; "a//b" therefore yields an empty
    // component in between, which is skipped.
    name.remove_prefix(component.size() + (end == name.end() ? 0 : 1));
  }
  return components;
}

std::string windows_safe_name(std::string_view component) {
  std::string safe(component);
  std::replace_if(safe.begin(), safe.end(), is_forbidden_character, '_');
  // Walks back from the end while it sees dots or spaces and stops at the first other character,
  // so "a. ." becomes "a___".
  for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  // The device test runs after the replacements, so "CON." becomes "CON_" first; its stem "CON_"
  // is not a device name.
  return is_device_name(safe) ? std::string(1, '_').append(safe) : safe;
}

}  // namespace damsul

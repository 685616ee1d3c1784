/*
 * Converts between UTF-8, UTF-16 and wide text, repairs malformed input, and escapes characters
 * that steer a console. Decoding goes through decode_one, which yields one code point per call and
 * U+FFFD for each bad byte it consumes, and encoding goes through append_utf8. sanitize_utf8 and
 * utf8_to_utf16 both run that pair in a loop, so they replace bad input the same way.
 * escape_control_characters has its own narrower decoder for two- and three-byte sequences,
 * because every character it escapes lies below U+10000.
 */
#include "common/text/utf8.h"

#include <cstdint>
#include <cstdio>

namespace damsul {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; advances pos. Returns U+FFFD for an
// invalid, overlong, surrogate or truncated sequence (consuming one byte).
char32_t decode_one(std::string_view text, std::size_t& pos) {
  // Bytes are read as unsigned so that the lead-byte comparisons work where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the sequence length, and minimum is the smallest code point
  // that length may carry. For example, C0 AF decodes to 0x2F, which is below 0x80, so it is
  // rejected as overlong.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (80 to BF) or a lead of F8 or above counts as one bad byte.
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end consumes only its lead byte, and each later byte is then judged
  // on its own. A trailing EA B0 therefore gives two U+FFFD.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    // A missing continuation byte also consumes just the lead, so the byte that broke the sequence
    // is decoded afresh on the next call.
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // An encoded surrogate such as ED A0 80 decodes to 0xD800 and fails here. Since only the lead is
  // consumed, A0 and 80 then become U+FFFD as well, three replacements in all.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return code;
}

// Callers keep the code point at or below 0x10FFFF. The branch follows its size; for example,
// U+00E9 takes the two-byte form C3 A9.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each decode consumes at least one byte, so the loop ends. Reserving the input size fits valid
  // text exactly, while each bad byte grows to three bytes.
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_one(text, pos));
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t code = decode_one(text, pos);
    // A code point above the BMP becomes a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600; its high ten bits, 0x3D, give D83D and its low ten bits, 0x200, give DE00.
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate joins the next unit only when that unit is a low surrogate. A high
    // surrogate at the end or before anything else, and any lone low surrogate, becomes U+FFFD,
    // and the following unit is read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out,
                  0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

#ifdef _WIN32
// wchar_t is 16 bits on Windows, so wide text is the same UTF-16 units copied across.
std::wstring utf8_to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string wide_to_utf8(std::wstring_view text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

std::filesystem::path utf8_to_path(std::string_view text) {
  return std::filesystem::path(utf8_to_wide(text));
}
#else
// On other platforms the native path is already bytes, passed through without any check of their
// encoding.
std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path utf8_to_path(std::string_view text) {
  return std::filesystem::path(std::string(text));
}
#endif

namespace {

// The code point of the UTF-8 sequence of `length` bytes at `text[at]`.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  // Only two- and three-byte sequences reach here, so the lead mask is 0x1F or 0x0F. The caller
  // has already checked the continuation bytes.
  char32_t code = static_cast<unsigned char>(text[at]) & (length == 2 ? 0x1f : 0x0f);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  }
  return code;
}

// Characters that reorder or redraw what a console shows: the C1 controls (CSI,
// OSC among them) and the bidirectional marks, embeddings, overrides and isolates.
bool is_control(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x61c || code == 0x200e || code == 0x200f ||
         (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Leads C2 to DF and E0 to EF start sequences that this escaper decodes. Every other byte,
// including four-byte leads, is handled as a single byte.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  return 1;
}

bool continuation(std::string_view text, std::size_t at, std::size_t length) {
  // A sequence cut off by the end of the text fails here, so its bytes are copied as they stand.
  if (at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Eight bytes hold the longest escape, a backslash, 'u' and four digits, plus the terminator.
    char hex[8];
    // C0 controls and DEL are single bytes and are escaped before any decoding, so a carriage
    // return becomes \x0d and ESC becomes \x1b.
    if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      escaped += hex;
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(byte);
    if (length > 1 && continuation(text, at, length)) {
      const char32_t code = decode_at(text, at, length);
      if (is_control(code)) {
        std::snprintf(hex, sizeof hex, code <= 0xff ? "\\x%02x" : "\\u%04x",
                      static_cast<unsigned>(code));
        escaped += hex;
        at += length;
        continue;
      }
    }
    // Whatever is not escaped is copied byte by byte, including the bytes of sequences left
    // undecoded, so valid Korean or accented text comes through unchanged.
    escaped += text[at];
    ++at;
  }
  return escaped;
}

}  // namespace damsul

/*
 * Converts between bytes and standard-alphabet base64. Decoding strips blanks and requires a
 * multiple of four symbols. It packs each group into 24 bits and rejects padding anywhere but at
 * the end of the last group, and any nonzero leftover bits. Encoding packs three bytes at a time
 * and pads the final group.
 */
#include "common/crypto/base64.h"

#include <algorithm>
#include <cstdint>

namespace damsul {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  // '=' is not in the alphabet, so it yields -1 wherever it is not taken as padding.
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string symbols;
  for (char c : text) {
    if (!is_blank(c)) symbols += c;
  }
  // For example, "Zg=" has three symbols and is refused before any decoding.
  if (symbols.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t group = 0; group < symbols.size(); group += 4) {
    const std::string_view four = std::string_view(symbols).substr(group, 4);
    // Padding only at the end of the last group: "xx==" or "xxx=".
    int padding = 0;
    // Padding is counted only in the final group. An '=' in an earlier group reaches value_of and
    // fails. "Z===" gets padding 2, then its second '=' fails.
    if (group + 4 == symbols.size() && four[3] == '=') padding = four[2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      const int value = i < 4 - padding ? value_of(four[i]) : 0;
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    // Bits beyond the last whole byte must be zero, so that one text means one value.
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    bytes += static_cast<char>(bits >> 16 & 0xFF);
    if (padding < 2) bytes += static_cast<char>(bits >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(bits & 0xFF);
  }
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      bits = bits << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // With count bytes, count+1 symbols carry data and the rest are '='. For example, "fo" gives
      // three symbols and one '='.
      text += i <= count ? kAlphabet[bits >> (18 - 6 * i) & 0x3F] : '=';
    }
  }
  return text;
}

}  // namespace damsul

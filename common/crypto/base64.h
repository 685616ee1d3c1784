// Base64 text (RFC 4648, the standard alphabet) as signature files and PEM keys
// carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace damsul {

/// Decodes base64 text strictly: the standard alphabet, padding to a whole group
/// of four, no bits left over in the last group. Line breaks, spaces and tabs
/// between characters are skipped (tools wrap their output at 64 or 76). Nothing
/// for any other text.
std::optional<std::string> decode_base64(std::string_view text);

/// The base64 text of `bytes` on one line, padded.
std::string encode_base64(std::string_view bytes);

}  // namespace damsul

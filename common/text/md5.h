// MD5 (RFC 1321). Used only to derive stable names, never for security.
#pragma once

#include <string>
#include <string_view>

namespace damsul {

/// The MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

}  // namespace damsul

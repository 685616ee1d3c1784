// Addresses of HTTP requests: parsing, the address rule, and the resolution of a
// redirect's Location against the address that answered.
//
// The rule: `https://` to any host, plain `http://` only to a loopback host
// (`localhost`, 127.0.0.0/8, `[::1]`). What a download brings may be run as code,
// so nothing travels in the clear beyond this machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace damsul {

struct Url {
  std::string scheme;      // "http" or "https", lower case
  std::string host;        // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // the scheme's default when the address names none
  std::string target;      // path and query as sent; at least "/"

  /// scheme://host[:port]target, without the fragment: what goes on the wire.
  std::string text() const;
  bool is_https() const { return scheme == "https"; }
  bool is_loopback() const;
};

/// Parses an absolute http or https address and applies the address rule. The
/// fragment is dropped. Refused: other schemes, user names or passwords in the
/// address, characters outside those an address may hold (blanks, controls,
/// non-ASCII, backslashes), an empty host, a port outside 1 to 65535, and plain
/// http to a host that is not loopback. Throws UrlError naming the cause.
Url parse_url(std::string_view text);

/// The address that a redirect's Location names, resolved against `base` as
/// RFC 3986 section 5 resolves references (absolute, "//host", "/path", "?query",
/// relative paths with "." and ".." segments). The result still has to pass
/// parse_url. Throws UrlError for a Location with characters an address may not hold.
std::string resolve_location(const Url& base, std::string_view location);

}  // namespace damsul

#include "common/http/url.h"

#include <vector>

#include "common/base/error.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

[[noreturn]] void refuse(std::string_view why, std::string_view address) {
  throw UrlError(std::string(why) + ": '" + sanitize_utf8(address) + "'");
}

// RFC 3986's unreserved and reserved characters and the percent sign. Everything
// else (blanks, controls, non-ASCII, backslashes, quotes) would be read one way
// here and another way by the platform's client, so it is refused.
void check_characters(std::string_view address) {
  constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
  for (char c : address) {
    if (!is_alpha(c) && !is_digit(c) && kMarks.find(c) == std::string_view::npos) {
      refuse("invalid character in address", address);
    }
  }
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// Four decimal parts of at most three digits, each at most 255, the first 127.
bool is_ipv4_loopback(std::string_view host) {
  std::vector<int> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts.size() == 4 && parts[0] == 127;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

std::uint16_t parse_port(std::string_view digits, std::string_view address) {
  if (digits.empty() || digits.size() > 5) refuse("invalid port in address", address);
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) refuse("invalid port in address", address);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) refuse("invalid port in address", address);
  return static_cast<std::uint16_t>(value);
}

std::string authority_of(const Url& url) {
  std::string authority = url.host;
  if (url.port != default_port(url.scheme)) {
    authority += ':';
    authority += std::to_string(url.port);
  }
  return authority;
}

// RFC 3986 section 5.2.4 on a path that begins with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.push_back("");
    } else if (segment == ".") {
      if (last) kept.push_back("");
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string result;
  for (std::string_view segment : kept) {
    result += '/';
    result += segment;
  }
  return result.empty() ? "/" : result;
}

bool has_scheme(std::string_view reference) {
  if (reference.empty() || !is_alpha(reference.front())) return false;
  for (char c : reference) {
    if (c == ':') return true;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::string Url::text() const { return scheme + "://" + authority_of(*this) + target; }

bool Url::is_loopback() const {
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

Url parse_url(std::string_view text) {
  if (text.empty()) throw UrlError("no address given");
  check_characters(text);
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) refuse("unknown url type", text);
  Url url;
  url.scheme = lower(text.substr(0, separator));
  if (url.scheme != "http" && url.scheme != "https") refuse("unknown url type", text);

  std::string_view rest = text.substr(separator + 3);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view target =
      authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  url.target = target;
  if (url.target.empty() || url.target.front() != '/') url.target.insert(0, 1, '/');
  if (authority.empty()) refuse("no valid host in address", text);
  if (authority.find('@') != std::string_view::npos) {
    refuse("user names and passwords in addresses are refused", text);
  }

  std::size_t host_end = authority.front() == '[' ? authority.find(']') : authority.find(':');
  if (authority.front() == '[' && host_end != std::string_view::npos) ++host_end;
  url.host = lower(authority.substr(0, host_end));
  if (!valid_host(url.host)) refuse("no valid host in address", text);
  const std::string_view after_host =
      host_end == std::string_view::npos ? "" : authority.substr(host_end);
  if (after_host.empty()) {
    url.port = default_port(url.scheme);
  } else if (after_host.front() != ':') {
    refuse("no valid host in address", text);
  } else {
    url.port =
        after_host.size() == 1 ? default_port(url.scheme) : parse_port(after_host.substr(1), text);
  }

  if (!url.is_https() && !url.is_loopback()) {
    refuse("plain http is only for this computer; use https", text);
  }
  return url;
}

std::string resolve_location(const Url& base, std::string_view location) {
  check_characters(location);
  location = location.substr(0, location.find('#'));
  if (has_scheme(location)) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);

  const std::string origin = base.scheme + "://" + authority_of(base);
  const std::size_t query_start = location.find('?');
  const std::string_view path = location.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? "" : location.substr(query_start);
  const std::string_view base_path = std::string_view(base.target).substr(0, base.target.find('?'));

  if (path.empty()) {
    return origin + (query.empty() ? base.target : std::string(base_path) + std::string(query));
  }
  if (path.front() == '/') return origin + remove_dot_segments(path) + std::string(query);
  const std::string merged =
      std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(path);
  return origin + remove_dot_segments(merged) + std::string(query);
}

}  // namespace damsul

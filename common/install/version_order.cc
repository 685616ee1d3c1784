/*
 * Parses version texts into numbers and pre-release identifiers and orders them by Semantic
 * Versioning precedence. parse_version splits at the first '-', checks each dot-separated part,
 * and stores numbers without leading zeros, so comparing them needs only length and then text.
 * compare pads missing numbers with "0", ranks a release above its pre-releases and compares
 * identifiers left to right. compare_versions and higher_version wrap this for raw strings and
 * rank unparsable text lowest.
 */
#include "common/install/version_order.h"

#include <algorithm>

namespace damsul::install {
namespace {

constexpr std::size_t kMostNumbers = 4;

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Empty pieces are kept: "2..0" splits into "2", "", "0", and the empty piece then fails
// is_digits, so doubled or trailing dots refuse the text. With end at npos, substr clamps the
// count to the rest.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// All zeros become "0", so "000" equals "0"; "007" becomes "7".
std::string without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Numbers of any length: the longer is larger, else the text decides.
int compare_numbers(const std::string& a, const std::string& b) {
  // Holds only for digit strings without leading zeros: more digits means larger, and equal
  // lengths compare as text. For example, "9" < "10" by length and "12" < "19" by text, at any
  // width.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    return compare_numbers(without_leading_zeros(a), without_leading_zeros(b));
  }
  // Numeric identifiers rank below alphanumeric ones: "1" < "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  // Alphanumeric identifiers compare by byte, so uppercase letters sort before lowercase.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < kMostNumbers; ++i) {
    const std::string x = i < a.numbers.size() ? a.numbers[i] : "0";
    const std::string y = i < b.numbers.size() ? b.numbers[i] : "0";
    if (const int order = compare_numbers(x, y); order != 0) return order;
  }
  // An empty pre-release marks a release, which ranks above any pre-release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Only the first '-' splits; later dashes belong to identifiers, as in "2.0-rc-1.x-y". A '+'
  // never passes either check, so build metadata refuses the text.
  const std::size_t dash = text.find('-');
  const std::string_view numbers = text.substr(0, dash);
  Version version;
  for (const std::string_view part : split(numbers, '.')) {
    if (!is_digits(part)) return std::nullopt;
    version.numbers.push_back(without_leading_zeros(part));
  }
  // Checked after the loop, so "1.2.3.4.5" is fully split before it is refused.
  if (version.numbers.size() > kMostNumbers) return std::nullopt;
  if (dash != std::string_view::npos) {
    for (const std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
  }
  return version;
}

int compare_versions(std::string_view a, std::string_view b) {
  const std::optional<Version> x = parse_version(a), y = parse_version(b);
  // When only one side parses, that side wins: 1 - 0 = 1 or 0 - 1 = -1. Two unparsable texts give
  // 0.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  return compare(*x, *y);
}

std::string higher_version(const std::string& a, const std::string& b) {
  return compare_versions(a, b) >= 0 ? a : b;
}

}  // namespace damsul::install

// The order of the app's versions, so that no install is offered its way back.
//
// A version is one to four dot-separated numbers (ASCII digits), optionally
// followed by "-" and a pre-release: one or more dot-separated identifiers of
// 0-9 A-Z a-z and "-". Versions are ordered as Semantic Versioning 2.0.0 orders
// precedence: numbers numerically, a missing number counting as 0 (2 = 2.0 =
// 2.0.0.0); a pre-release before its release (2.0-rc.1 < 2.0); pre-release
// identifiers left to right, numeric ones numerically and before alphanumeric
// ones, alphanumeric ones in ASCII order, and a shorter list first when all
// before are equal. A text that does not parse counts as lower than every
// version that does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace damsul::install {

struct Version {
  std::vector<std::string> numbers;      // 1 to 4, as digits without leading zeros
  std::vector<std::string> pre_release;  // empty for a release
};

/// The version `text` states, or nothing when it does not parse.
std::optional<Version> parse_version(std::string_view text);

/// Below zero when `a` comes before `b`, zero when they are equal in order,
/// above zero when `a` comes after. Unparsable texts are equal to each other and
/// lower than any version.
int compare_versions(std::string_view a, std::string_view b);

/// The higher of two versions (`a` when they are equal in order).
std::string higher_version(const std::string& a, const std::string& b);

}  // namespace damsul::install

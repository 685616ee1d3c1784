// The names releases are published under, as the publisher makes them: a full
// archive "app-{V}.zip", and beside it the deltas "app-{FROM}-to-{V}.delta.zip"
// from earlier releases. A delta's address is enough to find the full archive
// that a client falls back to: the same folder, the full archive's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace damsul::install {

/// "app-{version}.zip".
std::string release_archive_name(std::string_view version);

/// A delta's address and what its name says.
struct DeltaAddress {
  std::string from_version;
  std::string to_version;
  /// The address with its last path segment (and any query) replaced by
  /// release_archive_name(to_version).
  std::string full_archive_url;
};

/// What `url` says when its last path segment (before any query or fragment)
/// is "app-{FROM}-to-{V}.delta.zip" for two versions; nothing otherwise. A
/// pre-release may itself hold "-to-": when the name splits into two versions
/// in more than one way, the split whose V is `offered_version` (when given)
/// wins, else the first.
std::optional<DeltaAddress> delta_address(std::string_view url,
                                          std::string_view offered_version = {});

}  // namespace damsul::install

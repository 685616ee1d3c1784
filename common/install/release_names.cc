/*
 * delta_address drops any query and fragment, takes the last path segment, and strips "app-" and
 * ".delta.zip". It then tries each "-to-" in what remains as the split between two versions that
 * parse_version accepts.
 */
#include "common/install/release_names.h"

#include "common/install/version_order.h"

namespace damsul::install {
namespace {

constexpr std::string_view kPrefix = "app-";
constexpr std::string_view kDeltaSuffix = ".delta.zip";
constexpr std::string_view kJoin = "-to-";

}  // namespace

std::string release_archive_name(std::string_view version) {
  return std::string(kPrefix) + std::string(version) + ".zip";
}

std::optional<DeltaAddress> delta_address(std::string_view url, std::string_view offered_version) {
  const std::string_view address = url.substr(0, url.find_first_of("?#"));
  const std::size_t segment = address.rfind('/') + 1;  // 0 when there is no '/'
  const std::string_view name = address.substr(segment);
  if (!name.starts_with(kPrefix) || !name.ends_with(kDeltaSuffix)) return std::nullopt;
  const std::string_view versions =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kDeltaSuffix.size());
  std::optional<DeltaAddress> found;
  for (std::size_t at = versions.find(kJoin); at != std::string_view::npos;
       at = versions.find(kJoin, at + 1)) {
    const std::string_view from = versions.substr(0, at);
    const std::string_view to = versions.substr(at + kJoin.size());
    if (!parse_version(from) || !parse_version(to)) continue;
    // Once a split is held, a later one replaces it only when its target equals offered_version,
    // and such a match ends the search. With no offered version the first valid split stays, so
    // "1.0-to-2.0-to-3.0" gives 1.0 to "2.0-to-3.0".
    if (found && to != offered_version) continue;
    found = DeltaAddress{std::string(from), std::string(to),
                         std::string(address.substr(0, segment)) + release_archive_name(to)};
    if (to == offered_version) break;
  }
  return found;
}

}  // namespace damsul::install

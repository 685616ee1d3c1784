// A delta in a program's update: from the fetched file to the new app built
// beside the installed one, with the same rules as a full archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/files/file_system.h"
#include "common/install/delta_manifest.h"

namespace damsul::install {

/// What the release rules ask of a delta (release_order.h); with a key both.
struct DeltaRules {
  std::optional<std::string> offered_version;
  std::optional<std::string> floor;
};

/// Whether the file `archive` is a delta: readable as a ZIP archive, with the
/// manifest and without the entry script at its top level. Throws OsError,
/// DamagedArchiveError for a file that is no ZIP archive.
bool is_delta_file(const std::filesystem::path& archive);

/// Builds the new app of the delta `delta_file` (fetched and, with a key,
/// proved by its signature) in the empty folder `target`, its base files from
/// the installed app `base` (build_from_delta). Before anything is written: the
/// manifest is read and checked; its `to` must be `rules.offered_version` and
/// not below `rules.floor` (when given: VersionError, as for an archive); the
/// installed app must state the manifest's `from` (else DeltaBaseMismatch).
/// Returns the manifest. Throws as read_delta_manifest and build_from_delta do.
DeltaManifest build_app_from_delta(FileSystem& fs, const std::filesystem::path& delta_file,
                                   const std::filesystem::path& base,
                                   const std::filesystem::path& target, const DeltaRules& rules);

}  // namespace damsul::install

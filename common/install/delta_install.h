// A delta in a program's update: from the fetched file to the new app built
// beside the installed one. The release rules (release_order.h) take a delta's
// version from its manifest, as they take an archive's from its settings module.
#pragma once

#include <filesystem>

#include "common/files/file_system.h"
#include "common/install/delta_manifest.h"
#include "common/zip/zip_reader.h"

namespace damsul::install {

/// Whether the file `archive` is a delta: readable as a ZIP archive, with the
/// manifest and without the entry script at its top level. Throws OsError,
/// DamagedArchiveError for a file that is no ZIP archive.
bool is_delta_file(const std::filesystem::path& archive);

/// A fetched delta, opened, its manifest read and checked (read_delta_manifest).
struct OpenedDelta {
  explicit OpenedDelta(const std::filesystem::path& file)
      : archive(file), manifest(read_delta_manifest(archive)) {}

  ZipArchive archive;
  DeltaManifest manifest;
};

/// Builds the new app of `delta` in the empty folder `target` from the installed
/// app `base` (build_from_delta), once the installed app states the manifest's
/// `from` (else DeltaBaseMismatch, before anything is written). Throws as
/// build_from_delta does.
void build_app_from_delta(FileSystem& fs, const OpenedDelta& delta,
                          const std::filesystem::path& base, const std::filesystem::path& target);

}  // namespace damsul::install

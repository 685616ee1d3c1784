// Building a new app from the installed one and a delta (delta_manifest.h).
//
// Each file of the new app is either copied from the installed app (its base
// file), its size and SHA-256 checked while it is copied, or extracted from the
// delta, checked the same way. The result is exactly the app the manifest
// describes: its files and empty folders, none more and none less, every
// digest right. An installed app that does not match the base (a file edited,
// removed or replaced by a link) is a DeltaBaseMismatch, so that the caller can
// take the full archive instead.
#pragma once

#include <filesystem>
#include <string>

#include "common/base/error.h"
#include "common/files/file_system.h"
#include "common/install/delta_manifest.h"
#include "common/zip/zip_reader.h"

namespace damsul::install {

/// The installed app is not the release the delta starts from.
class DeltaBaseMismatch : public Error {
 public:
  explicit DeltaBaseMismatch(std::string message)
      : Error("DeltaBaseMismatch", std::move(message)) {}
};

/// Builds the app that `manifest` (read from `delta`) describes in `target`, an
/// existing empty folder; base files come from the app folder `base`.
/// - Before anything is written, the delta's members are matched with the
///   manifest: each member other than the manifest must be a content that some
///   file takes from the delta, and each such content must be there once.
/// - Folders and files are made through `fs` (never through a link); a base
///   file is read only when every folder on its way below `base` is a real
///   folder and it is a regular file, never a link.
/// Throws DeltaBaseMismatch (a base file missing, no regular file, or of other
/// bytes); DamagedArchiveError (the delta's members and manifest disagree, or
/// a content of other bytes); UnsupportedArchiveError; OsError; Interrupted.
/// What was built so far stays for the caller to remove.
void build_from_delta(FileSystem& fs, const ZipArchive& delta, const DeltaManifest& manifest,
                      const std::filesystem::path& base, const std::filesystem::path& target);

}  // namespace damsul::install

// Deltas for tests, as the publisher makes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/testing/zip_builder.h"

namespace damsul::testing {

/// One file of a delta's new app: its content, and the base file it is taken from.
struct NewFile {
  std::string path;
  std::string content;
  std::optional<std::string> base = std::nullopt;
};

/// What a delta says of its releases.
struct DeltaReleases {
  std::string from = "1.0.0";
  std::string to = "2.0.0";
  std::string archive_sha256 = std::string(64, '0');
  std::uint64_t archive_size = 1;
};

/// The manifest of a delta whose new app holds `files` (in the order of their
/// paths) and the empty `folders`.
std::string delta_manifest_text(const std::vector<NewFile>& files,
                                const std::vector<std::string>& folders = {},
                                const DeltaReleases& releases = {});

/// The members of that delta: the manifest, then each content that no file
/// takes from the base, once.
std::vector<ZipEntry> delta_members(const std::vector<NewFile>& files,
                                    const std::vector<std::string>& folders = {},
                                    const DeltaReleases& releases = {});

/// The bytes of that delta.
std::string delta_archive(const std::vector<NewFile>& files, const DeltaReleases& releases = {});

}  // namespace damsul::testing

// A delta release: the new app described file by file, carrying only the
// contents that the release it starts from (its base) does not have.
//
// A delta is a ZIP archive. Its top level holds the manifest DELTA_MANIFEST and
// never the entry script, so that no full archive is ever taken for a delta nor
// a delta for a full archive. Every other member is one new content, stored once
// under DELTA_CONTENT_FOLDER and named by its SHA-256: "content/{64 hex digits}".
//
// The manifest is one JSON object in UTF-8, at most MOST_MANIFEST_BYTES:
//
//   {"format": 1, "from": "1.0.0", "to": "2.0.0",
//    "archive": {"name": "app-2.0.0.zip", "sha256": "…", "size": 48000000},
//    "folders": ["assets/empty"],
//    "files": [{"path": "config.py", "size": 40, "sha256": "…"},
//              {"path": "pkg/b.py", "size": 9, "sha256": "…", "base": "pkg/a.py"}]}
//
// - `from` and `to`: the base release's version and the new one's;
// - `archive`: the full archive of the new release, published beside the delta
//   under its usual name ("app-{to}.zip"), its SHA-256 and size: the fallback;
// - `folders`: the new app's empty folders;
// - `files`: every file of the new app, in the order of their paths' UTF-8
//   bytes, each once, with its size and SHA-256; `base` names the base app's
//   file that holds the same content, else the content is the delta's member.
// Paths are '/'-separated and relative; each must be exactly what extraction
// makes of it (no drive, root, "." or "..", empty part or name that Windows
// cannot hold), and they obey the archive rules of depth, length and letter case
// (common/zip/member_path_check.h). Unknown keys are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip/zip_reader.h"

namespace damsul::install {

inline constexpr const char* DELTA_MANIFEST = "delta.json";
inline constexpr const char* DELTA_CONTENT_FOLDER = "content/";
inline constexpr int DELTA_FORMAT = 1;
/// About 100 bytes a file: room for well over 100,000 files.
inline constexpr std::size_t MOST_MANIFEST_BYTES = std::size_t{16} << 20;

struct DeltaFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;               // 64 lower-case hex digits
  std::optional<std::string> base;  // the base app's file with this content
};

struct DeltaManifest {
  std::string from_version;
  std::string to_version;
  std::string archive_name;
  std::string archive_sha256;
  std::uint64_t archive_size = 0;
  std::vector<std::string> folders;
  std::vector<DeltaFile> files;

  /// The bytes the new app holds (saturating; every size is bounded by the
  /// largest patch, so no sum of a sound manifest comes near).
  std::uint64_t total_size() const;
};

/// The member of a delta that holds the content with this SHA-256.
std::string delta_content_member(std::string_view sha256);

/// Whether `archive` is a delta: the manifest at its top level, no entry script.
bool is_delta(const ZipArchive& archive);

/// Parses and checks the manifest text. Throws DamagedArchiveError naming the
/// first fault.
DeltaManifest parse_delta_manifest(std::string_view text);

/// The manifest of the delta `archive`, read (checked, bounded) and parsed.
/// Throws DamagedArchiveError, also when there is none.
DeltaManifest read_delta_manifest(const ZipArchive& archive);

}  // namespace damsul::install

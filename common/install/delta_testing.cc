/*
 * Builds delta archives for tests in the shape the publisher makes them. delta_manifest_text
 * writes the JSON manifest from the files, empty folders and release facts. delta_members pairs it
 * with one deflated content member per distinct new content, and delta_archive zips those members.
 * Sizes and digests are computed from each file's content, so the manifest matches the members
 * shipped beside it.
 */
#include "common/install/delta_testing.h"

#include <set>

#include "common/crypto/sha256.h"
#include "common/install/delta_manifest.h"

namespace damsul::testing {

// Files are written in the order given, and the parser refuses entries that are not in path order.
// The archive name is always app-<to>.zip, the name the parser demands.
std::string delta_manifest_text(const std::vector<NewFile>& files,
                                const std::vector<std::string>& folders,
                                const DeltaReleases& releases) {
  // Appended piece by piece: GCC 12 warns of an overlapping copy in a literal
  // added to a temporary string.
  std::string text = R"({"format": 1, "from": ")";
  text += releases.from;
  text += R"(", "to": ")";
  text += releases.to;
  text += R"(", "archive": {"name": "app-)";
  text += releases.to;
  text += R"(.zip", "sha256": ")";
  text += releases.archive_sha256;
  text += R"(", "size": )";
  text += std::to_string(releases.archive_size);
  text += R"(}, "folders": [)";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) text += ',';
    text += '"';
    text += folders[i];
    text += '"';
  }
  text += R"(], "files": [)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NewFile& f = files[i];
    if (i) text += ',';
    text += R"({"path": ")";
    text += f.path;
    text += R"(", "size": )";
    // The size is the content's length in bytes.
    text += std::to_string(f.content.size());
    text += R"(, "sha256": ")";
    text += hex(sha256(f.content));
    text += '"';
    // A file taken from the base gets a "base" field; any other file gets none.
    if (f.base) {
      text += R"(, "base": ")";
      text += *f.base;
      text += '"';
    }
    text += '}';
  }
  text += "]}";
  return text;
}

std::vector<ZipEntry> delta_members(const std::vector<NewFile>& files,
                                    const std::vector<std::string>& folders,
                                    const DeltaReleases& releases) {
  // The manifest always comes first, under DELTA_MANIFEST.
  std::vector<ZipEntry> members = {{.name = install::DELTA_MANIFEST,
                                    .data = delta_manifest_text(files, folders, releases),
                                    .deflate = true}};
  std::set<std::string> shipped;
  for (const NewFile& f : files) {
    const std::string member = install::delta_content_member(hex(sha256(f.content)));
    // A file with a base ships no content, since its bytes come from the old release. The set
    // keeps equal contents to one member: two new files with the same bytes share
    // "content/<digest>", and insert().second is false for the second one.
    if (!f.base && shipped.insert(member).second) {
      members.push_back({.name = member, .data = f.content, .deflate = true});
    }
  }
  return members;
}

std::string delta_archive(const std::vector<NewFile>& files, const DeltaReleases& releases) {
  // The archive has no empty folders, so callers needing them use delta_members with build_zip.
  return build_zip(delta_members(files, {}, releases));
}

}  // namespace damsul::testing

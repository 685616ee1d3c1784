#include "common/install/delta_testing.h"

#include <set>

#include "common/crypto/sha256.h"
#include "common/install/delta_manifest.h"

namespace damsul::testing {

std::string delta_manifest_text(const std::vector<NewFile>& files,
                                const std::vector<std::string>& folders,
                                const DeltaReleases& releases) {
  std::string text = R"({"format": 1, "from": ")" + releases.from + R"(", "to": ")" + releases.to +
                     R"(", "archive": {"name": "app-)" + releases.to + R"(.zip", "sha256": ")" +
                     releases.archive_sha256 + R"(", "size": )" +
                     std::to_string(releases.archive_size) + R"(}, "folders": [)";
  for (std::size_t i = 0; i < folders.size(); ++i) text += (i ? ",\"" : "\"") + folders[i] + "\"";
  text += R"(], "files": [)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NewFile& f = files[i];
    text += (i ? "," : "") + std::string(R"({"path": ")") + f.path + R"(", "size": )" +
            std::to_string(f.content.size()) + R"(, "sha256": ")" + hex(sha256(f.content)) + "\"";
    if (f.base) text += R"(, "base": ")" + *f.base + "\"";
    text += "}";
  }
  return text + "]}";
}

std::vector<ZipEntry> delta_members(const std::vector<NewFile>& files,
                                    const std::vector<std::string>& folders,
                                    const DeltaReleases& releases) {
  std::vector<ZipEntry> members = {{.name = install::DELTA_MANIFEST,
                                    .data = delta_manifest_text(files, folders, releases),
                                    .deflate = true}};
  std::set<std::string> shipped;
  for (const NewFile& f : files) {
    const std::string member = install::delta_content_member(hex(sha256(f.content)));
    if (!f.base && shipped.insert(member).second) {
      members.push_back({.name = member, .data = f.content, .deflate = true});
    }
  }
  return members;
}

std::string delta_archive(const std::vector<NewFile>& files, const DeltaReleases& releases) {
  return build_zip(delta_members(files, {}, releases));
}

}  // namespace damsul::testing

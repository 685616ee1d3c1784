/*
 * Keeps installs from moving backwards. The floor is the higher of the app's own version and the
 * applied record, and the record only ever rises. An archive's version, from a delta's manifest or
 * its settings module, is refused when it differs from the offered one or lies below the floor.
 */
#include "common/install/release_order.h"

#include <fstream>

#include "common/files/whole_file.h"
#include "common/install/delta_manifest.h"
#include "common/install/version_order.h"
#include "common/text/utf8.h"
#include "common/zip/zip_reader.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// A version is a few dozen characters; a settings module a few lines.
constexpr std::size_t kMostRecordBytes = 256;
constexpr std::size_t kMostConfigBytes = 1 << 20;

std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

std::optional<std::string> applied_version(const InstallPaths& paths) {
  std::ifstream in(paths.runtime / APPLIED_VERSION_FILE, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads at most kMostRecordBytes and keeps only what arrived, so an oversized record cannot grow
  // the string. A record that is empty after trimming, or does not parse, counts as no record.
  std::string text(kMostRecordBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  text = trimmed(text);
  if (text.empty() || !parse_version(text)) return std::nullopt;
  return text;
}

std::string install_floor(const InstallPaths& paths) {
  const std::string installed = app_version(paths.app);
  const std::optional<std::string> applied = applied_version(paths);
  return applied ? higher_version(installed, *applied) : installed;
}

void record_applied_version(FileSystem& fs, const InstallPaths& paths, const std::string& version) {
  const std::optional<std::string> recorded = applied_version(paths);
  // An equal or higher recorded version is kept, so recording 1.5.0 after 2.0.0 leaves 2.0.0. A
  // record that is unreadable or does not parse is overwritten.
  if (recorded && compare_versions(*recorded, version) >= 0) return;
  const fs::path record = paths.runtime / APPLIED_VERSION_FILE;
  fs::path fresh = record;
  fresh += ".new";
  replace_whole_file(fs, record, fresh, version + "\n");
}

std::string archive_version(const fs::path& archive) {
  const ZipArchive zip(archive);
  if (is_delta(zip)) return read_delta_manifest(zip).to_version;
  const std::optional<std::string> config = zip.read_top_level_file(CONFIG_FILE, kMostConfigBytes);
  // Text that sanitize_utf8 changes is not valid UTF-8, and it gives UNKNOWN_VERSION rather than a
  // version read from it.
  if (!config || sanitize_utf8(*config) != *config) return UNKNOWN_VERSION;
  return version_in_config(*config);
}

std::string check_offered_release(const fs::path& archive,
                                  const std::optional<std::string>& offered,
                                  const std::string& floor) {
  return check_offered_version(archive_version(archive), offered, floor);
}

std::string check_offered_version(const std::string& version,
                                  const std::optional<std::string>& offered,
                                  const std::string& floor) {
  // The offered check runs first, so an archive that is both mislabelled and too old reports the
  // mismatch.
  if (offered && version != *offered) {
    throw VersionError("받은 패치는 v" + version + "인데 v" + *offered + "(으)로 안내됨");
  }
  if (compare_versions(version, floor) < 0) {
    throw VersionError("받은 패치 v" + version + "이(가) 설치된 v" + floor + "보다 낮음");
  }
  return version;
}

}  // namespace damsul::install

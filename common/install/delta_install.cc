/*
 * Checks that the installed app's version is the delta's base version, then hands the opened delta
 * to build_from_delta.
 */
#include "common/install/delta_install.h"

#include "common/install/delta_build.h"
#include "common/install/install_layout.h"

namespace damsul::install {

bool is_delta_file(const std::filesystem::path& archive) { return is_delta(ZipArchive(archive)); }

void build_app_from_delta(FileSystem& fs, const OpenedDelta& delta,
                          const std::filesystem::path& base, const std::filesystem::path& target) {
  const std::string installed = app_version(base);
  // Compared as exact text, so "1.0" and "1.0.0" differ; nothing is written on a mismatch.
  if (installed != delta.manifest.from_version) {
    throw DeltaBaseMismatch("설치된 앱은 v" + installed + ", 델타는 v" +
                            delta.manifest.from_version + " 기준");
  }
  build_from_delta(fs, delta.archive, delta.manifest, base, target);
}

}  // namespace damsul::install

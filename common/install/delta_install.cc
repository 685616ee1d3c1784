#include "common/install/delta_install.h"

#include "common/install/delta_build.h"
#include "common/install/install_layout.h"
#include "common/install/release_order.h"
#include "common/zip/zip_reader.h"

namespace damsul::install {

bool is_delta_file(const std::filesystem::path& archive) { return is_delta(ZipArchive(archive)); }

DeltaManifest build_app_from_delta(FileSystem& fs, const std::filesystem::path& delta_file,
                                   const std::filesystem::path& base,
                                   const std::filesystem::path& target, const DeltaRules& rules) {
  const ZipArchive delta(delta_file);
  DeltaManifest manifest = read_delta_manifest(delta);
  if (rules.floor) check_offered_version(manifest.to_version, rules.offered_version, *rules.floor);
  const std::string installed = app_version(base);
  if (installed != manifest.from_version) {
    throw DeltaBaseMismatch("the installed app is v" + installed + ", the delta starts from v" +
                            manifest.from_version);
  }
  build_from_delta(fs, delta, manifest, base, target);
  return manifest;
}

}  // namespace damsul::install

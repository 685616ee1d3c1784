// Releases in order: with a key, an install takes a signed archive only as the
// version it was offered as, and never one older than its floor.
//
// The floor is the higher of the installed app's version (its settings module)
// and the highest version this install ever applied, which is kept in
// `_internal/applied_version` (outside `app`, which patches replace), so that an
// app folder damaged or put back by hand does not open the way to an older
// release. Equal versions stay allowed: a repair.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/base/error.h"
#include "common/files/file_system.h"
#include "common/install/install_layout.h"

namespace damsul::install {

inline constexpr const char* APPLIED_VERSION_FILE = "applied_version";

/// A signed archive that is older than the install, or other than offered.
class VersionError : public Error {
 public:
  explicit VersionError(const std::string& cause)
      : Error("VersionError", "패치 버전 확인 실패: " + cause) {}
};

/// The highest version the install ever applied, or nothing when it keeps none.
std::optional<std::string> applied_version(const InstallPaths& paths);

/// The install's floor: the higher of the app's version and applied_version().
std::string install_floor(const InstallPaths& paths);

/// Records `version` as applied, unless a higher one is recorded already: a new
/// file beside the record, flushed, renamed over it, its folder flushed. Throws
/// OsError.
void record_applied_version(FileSystem& fs, const InstallPaths& paths, const std::string& version);

/// The version the archive's own settings module states (UNKNOWN_VERSION when
/// it has none, or none that decodes as UTF-8); a delta's, its manifest's `to`.
/// Throws DamagedArchiveError.
std::string archive_version(const std::filesystem::path& archive);

/// Refuses (VersionError) a release whose own `version` differs from `offered`
/// (when given) or is lower than `floor`. Returns `version`.
std::string check_offered_version(const std::string& version,
                                  const std::optional<std::string>& offered,
                                  const std::string& floor);

/// Refuses (VersionError), before anything is extracted, an archive whose own
/// version differs from `offered` (when given) or is lower than `floor`.
/// Returns the archive's version.
std::string check_offered_release(const std::filesystem::path& archive,
                                  const std::optional<std::string>& offered,
                                  const std::string& floor);

}  // namespace damsul::install

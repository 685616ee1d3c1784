// The updater's seams to the operating system. Its logic reaches the system only
// through os(); tests replace single seams with ScopedOs and keep the rest real.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/clock.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/http_client.h"
#include "common/scoped_override.h"
#include "common/named_lock.h"
#include "common/processes.h"
#include "common/sleeper.h"
#include "updater/system_tools.h"

namespace updater {

struct Os {
  damsul::FileSystem* fs;
  damsul::Sleeper* sleeper;
  /// Standard output: the console window the user watches.
  damsul::TextSink* out;
  damsul::Clock* clock;
  /// The system's temporary folder; throws OsError when there is none.
  std::function<std::filesystem::path()> temp_folder;
  std::function<std::filesystem::path()> executable_path;
  damsul::Processes* processes;
  /// The command lines of the system tools that stand in when the process list
  /// cannot be read; tests choose either platform's.
  const SystemTools* tools;
  /// Standard error: the command line's complaints.
  damsul::TextSink* err;
  /// Takes the named per-install lock for the rest of the process's life.
  std::function<damsul::NamedLockResult(const std::string&)> take_lock;
  /// GETs the patch archive.
  damsul::HttpClient* http;
  /// The bytes this user may still write on the volume of a folder; throws
  /// OsError when the system cannot tell.
  std::function<std::uint64_t(const std::filesystem::path&)> free_space;
  /// Creates a folder where nothing may exist yet, not even a link; throws OsError.
  std::function<void(const std::filesystem::path&)> create_new_folder;
  /// Creates a new folder with a unique name beginning with the prefix in the
  /// given folder and returns its path; throws OsError.
  std::function<std::filesystem::path(const std::filesystem::path&, std::string_view)>
      create_unique_folder;
};

/// The seams in force: the real system unless a test replaced some.
Os& os();

/// Replaces the seams for the lifetime of the object (tests only).
class ScopedOs : public damsul::ScopedOverride<Os> {
 public:
  explicit ScopedOs(const Os& replacement) : ScopedOverride(os(), replacement) {}
};

}  // namespace updater

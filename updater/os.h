// The updater's seams to the operating system. Its logic reaches the system only
// through os(); tests replace single seams with ScopedOs and keep the rest real.
#pragma once

#include <filesystem>
#include <functional>

#include "common/base/clock.h"
#include "common/base/scoped_override.h"
#include "common/base/sleeper.h"
#include "common/console/console.h"
#include "common/files/file_system.h"
#include "common/http/http_client.h"
#include "common/process/named_lock.h"
#include "common/process/processes.h"
#include "updater/system_tools.h"

namespace updater {

struct Os {
  /// Every file-system operation, the temporary folder and free space included.
  damsul::FileSystem* fs;
  damsul::Sleeper* sleeper;
  /// Standard output: the console window the user watches.
  damsul::TextSink* out;
  damsul::Clock* clock;
  std::function<std::filesystem::path()> executable_path;
  damsul::Processes* processes;
  /// The command lines of the system tools that stand in when the process list
  /// cannot be read; tests choose either platform's.
  const SystemTools* tools;
  /// Standard error: the command line's complaints.
  damsul::TextSink* err;
  /// Tries to take the lock of the install at the root; it is held while the
  /// result is kept (common/install/install_lock.h).
  std::function<damsul::NamedLockAttempt(const std::filesystem::path&)> take_lock;
  /// GETs the patch archive.
  damsul::HttpClient* http;
  /// Bounds how long a download may take.
  damsul::MonotonicClock* monotonic;
};

/// The seams in force: the real system unless a test replaced some.
Os& os();

/// Replaces the seams for the lifetime of the object (tests only).
class ScopedOs : public damsul::ScopedOverride<Os> {
 public:
  explicit ScopedOs(const Os& replacement) : ScopedOverride(os(), replacement) {}
};

}  // namespace updater

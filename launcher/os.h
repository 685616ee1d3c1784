// The launcher's seams to the operating system; tests replace single seams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/scoped_override.h"
#include "common/base/sleeper.h"
#include "common/console/console.h"
#include "common/files/file_system.h"
#include "common/http/http_client.h"
#include "common/process/named_lock.h"

namespace launcher {

struct Os {
  damsul::FileSystem* fs;
  damsul::TextSink* out;
  damsul::TextSink* err;
  std::function<std::optional<std::string>()> read_input_line;
  /// Whether a socket can bind 127.0.0.1 on the port right now.
  std::function<bool(std::uint16_t)> can_bind;
  /// Asks the desktop to open an address in the default browser.
  std::function<void(const std::string&)> open_url;
  damsul::Sleeper* sleeper;
  std::function<std::filesystem::path()> executable_path;
  /// Tries to take the lock of the install at the root; the caller holds it while
  /// it keeps the result (common/install/install_lock.h).
  std::function<damsul::NamedLockAttempt(const std::filesystem::path&)> try_lock;
  /// An HTTP client whose connecting and every read are bounded by the seconds.
  std::function<std::unique_ptr<damsul::HttpClient>(double)> http_client;
  /// Bounds how long a download may take.
  damsul::MonotonicClock* monotonic;
  /// Seconds since 1970-01-01T00:00:00Z now: whether a signed reply has expired.
  std::function<std::int64_t()> unix_now;
  /// Starts a program detached, in its own console (common/process/process_spawn.h).
  std::function<void(const std::filesystem::path& program, const std::filesystem::path& folder,
                     const std::vector<std::string>& args)>
      start_program;
};

/// The seams in force: the real system unless a test replaced some.
Os& os();

/// One line on standard output or standard error, its control characters
/// escaped (text from outside must never redraw the console); lost, never an
/// error, when the stream cannot take it (no console, a reader that left).
void out_line(const std::string& line);
void err_line(const std::string& line);

/// Replaces the seams for the lifetime of the object (tests only).
class ScopedOs : public damsul::ScopedOverride<Os> {
 public:
  explicit ScopedOs(const Os& replacement) : ScopedOverride(os(), replacement) {}
};

}  // namespace launcher

/*
 * Prepares the process environment for the payload. Each value goes through set_variable, which
 * sets it both in the launcher's process and in the runtime's copy of the environment. Files are
 * looked up through os().fs: a CA bundle (the runtime's certifi first, then a bundled copy), the
 * speech model and ffmpeg. A variable is set only for a file that is found. The install's update
 * channel supplies the check address. The local bridge thread starts before the media tool is
 * looked up.
 */
#include "launcher/environment_step.h"

#include <optional>
#include <system_error>
#include <vector>

#include "common/install/update_channel.h"
#include "common/process/environment.h"
#include "common/text/utf8.h"
#include "launcher/local_bridge.h"
#include "launcher/os.h"
#include "launcher/update_check.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Separator between the entries of the PATH list.
constexpr const char* kPathSeparator = ";";
#else
constexpr const char* kPathSeparator = ":";
#endif

bool exists_at(const fs::path& p) { return os().fs->exists(p); }

// The bundle path that the runtime's certificate-bundle provider reports, when
// the provider can be asked at all.
std::optional<fs::path> provider_bundle(PythonRuntime& runtime) {
  // If importing certifi or calling where fails with a damsul::Error or an exit request, the
  // result is nothing and the bundled copy is tried instead. Other exceptions propagate.
  try {
    const PyRef provider = runtime.import("certifi");
    return damsul::utf8_to_path(runtime.to_text(runtime.call(runtime.attr(provider, "where"), {})));
  } catch (const damsul::Error&) {
    return std::nullopt;
  } catch (const ExitRequest&) {
    return std::nullopt;
  }
}

// Returns the first candidate that exists, in the given order, skipping empty ones. For example,
// with no provider answer it checks runtime_dir/certifi/cacert.pem.
std::optional<fs::path> first_existing(const std::vector<std::optional<fs::path>>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate && exists_at(*candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void set_variable(PythonRuntime& runtime, const std::string& name, const std::string& value) {
  damsul::set_environment_variable(name, value);
  runtime.set_environ(name, value);
}

fs::path speech_model_dir(const fs::path& runtime_dir) {
  return runtime_dir / "whisper_models" / "tiny";
}

bool speech_model_present(const fs::path& runtime_dir) {
  // Only a regular file counts. A folder named model.bin does not.
  return os().fs->target_kind(speech_model_dir(runtime_dir) / "model.bin") ==
         damsul::EntryKind::kFile;
}

void prepare_environment(PythonRuntime& runtime, const fs::path& runtime_dir,
                         const fs::path& app_dir) {
  const std::string runtime_text = damsul::path_to_utf8(runtime_dir);
  // The runtime folder goes first, so its executables win over the inherited search path. If PATH
  // is unset, the value is the runtime folder followed by a trailing separator.
  set_variable(
      runtime, "PATH",
      runtime_text + kPathSeparator + damsul::get_environment_variable("PATH").value_or(""));

  for (const char* name : {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY",
                           "HF_HUB_DISABLE_IMPLICIT_TOKEN"}) {
    set_variable(runtime, name, "1");
  }

  if (const auto bundle =
          first_existing({provider_bundle(runtime), runtime_dir / "certifi" / "cacert.pem"})) {
    const std::string path = damsul::path_to_utf8(*bundle);
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"}) {
      set_variable(runtime, name, path);
    }
    out_line("[launcher] SSL CA: " + path);
  }

  if (speech_model_present(runtime_dir)) {
    const std::string dir = damsul::path_to_utf8(speech_model_dir(runtime_dir));
    set_variable(runtime, "DAMSUL_WHISPER_MODEL_DIR", dir);
    out_line("[launcher] whisper model: " + dir);
  }

  set_variable(runtime, "DAMSUL_WHISPER_SUBPROCESS", "1");

  // Where the payload asks for an update: the check's address for the install's
  // channel. Not set when the channel file names no channel: the check refuses
  // such an install too.
  try {
    // Only ChannelError skips the variable. Any other error from reading the channel propagates to
    // the caller.
    const std::string channel = damsul::install::update_channel(
        *os().fs, damsul::install::InstallPaths::around_app(app_dir));
    set_variable(runtime, "DAMSUL_UPDATE_CHECK_URL", check_address(channel));
  } catch (const damsul::install::ChannelError&) {
  }

  start_local_bridge_thread(runtime, app_dir);
  // The port matches the one written into the bridge script.
  out_line("[launcher] local_bridge thread started (port 47789)");

  // The plain ffmpeg.exe is preferred over the versioned file name.
  if (const auto ffmpeg = first_existing(
          {runtime_dir / "ffmpeg.exe", runtime_dir / "ffmpeg-win-x86_64-v7.1.exe"})) {
    const std::string path = damsul::path_to_utf8(*ffmpeg);
    set_variable(runtime, "IMAGEIO_FFMPEG_EXE", path);
    out_line("[launcher] ffmpeg: " + path);
  }
}

}  // namespace launcher

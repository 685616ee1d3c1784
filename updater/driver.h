// The updater's entry and its fixed sequence: lock, end the app, repair, patch,
// repair, start the app again, report. Two orders on request keep the app up
// while the patch downloads: --stage-first fetches and extracts it before the app
// is ended, --stage-only stages it for the launcher's next start and ends nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crypto/update_key.h"
#include "updater/apply_patch.h"
#include "updater/arguments.h"
#include "updater/download.h"
#include "updater/patch_outcome.h"

namespace updater {

/// The operations the sequence is made of; tests pass their own to drive every
/// outcome.
struct DriverSteps {
  std::function<bool(const std::filesystem::path&, std::uint32_t)> kill_app;
  std::function<void(const std::filesystem::path&)> recover;
  std::function<PatchOutcome(const std::filesystem::path&, const std::string&, std::uint32_t,
                             const PatchTrust&)>
      apply_patch;
  /// The halves of apply_patch, for the orders that fetch while the app runs.
  std::function<StagedPatch(const std::filesystem::path&, const std::string&, const PatchTrust&)>
      stage_patch;
  std::function<PatchOutcome(const std::filesystem::path&, std::uint32_t, const StagedPatch&)>
      install_staged;
  std::function<void(const std::filesystem::path&)> keep_for_next_start;
  std::function<bool(const std::filesystem::path&)> relaunch;
  /// Whether an app process of this user runs now.
  std::function<bool()> app_running;
};

/// The real operations.
DriverSteps real_driver_steps();

/// Parses the command line (the arguments after the program name), shows the
/// banner and runs the update with `steps`; returns the process's exit status.
/// An error or interruption escaping the update is taken by a last-resort
/// handler that repairs, starts the app and explains.
int main(const std::vector<std::string>& args, const DriverSteps& steps);

/// The update on install root `root`: 0 when the patch is in place and the app
/// confirmed running (--stage-only: when the patch is staged), else 1; 0 also
/// when another updater holds the install.
int run(const Arguments& args, const std::filesystem::path& root, const DriverSteps& steps);

}  // namespace updater

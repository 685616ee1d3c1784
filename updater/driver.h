// The updater's entry and its fixed sequence: lock, end the app, repair, patch,
// repair, start the app again, report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crypto/update_key.h"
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
/// confirmed running, else 1; 0 also when another updater holds the install.
int run(const Arguments& args, const std::filesystem::path& root, const DriverSteps& steps);

}  // namespace updater

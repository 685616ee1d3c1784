// Which processes to end: the app's processes and their descendants, never this
// updater nor the same-named updater processes directly above it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/process/process_snapshot.h"

namespace updater {

using ProcessSnapshot = std::vector<damsul::ProcessRecord>;
/// A process's start time, 0 when unknown (`_started_at`).
using StartTimeLookup = std::function<std::uint64_t(std::uint32_t pid)>;

/// The app image name as snapshots spell it.
inline constexpr const char* APP_IMAGE = "damsulstudio.exe";

/// The processes to end, each after the process through which it was reached.
///
/// The own set, which is never entered, is `own_pid` and up to 8 unbroken
/// same-named ancestors above it, stopping before `app_pid` and taking none when the
/// updater itself carries the app image name. Roots are every app-named process and `app_pid` (0
/// for none) when listed; the walk goes down parent links, never into the own set nor to ids 0 and
/// 4, and does not follow a link whose child started before its parent (a reused parent id).
/// `started_at` is asked at most once per id.
std::vector<std::uint32_t> _targets(const ProcessSnapshot& snapshot, std::uint32_t app_pid,
                                    std::uint32_t own_pid, const StartTimeLookup& started_at);

}  // namespace updater

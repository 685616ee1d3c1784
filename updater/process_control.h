// Ending the running app: every process with the app image name and everything
// below it, but never this updater, which the app usually started, nor the
// same-named updater processes directly above it. Also the two liveness tests
// that the relaunch uses.
#pragma once

#include <cstdint>
#include <filesystem>

#include "updater/process_targets.h"

namespace updater {

/// The system's process list with lower-case image names; empty when it cannot be
/// read (a working system always lists at least this process).
ProcessSnapshot _snapshot();

/// A process's start time; 0 when it cannot be read.
std::uint64_t _started_at(std::uint32_t pid);

/// Ends one process, by the system tool when the direct way fails. Reports nothing
/// and does not wait for the process to go.
void _terminate(std::uint32_t pid);

/// Whether any process carries the app image name: from the snapshot, else from the
/// listing tool. A tool that fails answers false.
bool _is_running();

/// Whether a process with this id exists: from the snapshot, else from the listing
/// tool. A tool that fails answers false.
bool _pid_alive(std::uint32_t pid);

/// Ends the app by the system tools alone: first the given app process by id (so
/// that the tree-wide end by image name no longer reaches this updater through it),
/// then every app process by image name, with their trees only when the app
/// process is gone. Throws OsError when the ending tool cannot be started.
void _kill_app_fallback(const std::filesystem::path& root, std::uint32_t pid);

/// Ends the app's processes, `pid` (0 for none) among them, in up to 50 passes.
/// Returns whether the app is confirmed gone; logs the outcome under `root`.
bool kill_app(const std::filesystem::path& root, std::uint32_t pid);

}  // namespace updater

// Starting the app again after an update, whatever became of the patch, and
// confirming that it comes up and stays up.
#pragma once

#include <filesystem>

namespace updater {

/// Starts `root`/DamsulStudio.exe in a console (POSIX: session) of its own, from
/// the install root, by direct process creation and else by the desktop's open
/// action, up to `tries` times. Returns whether an app process was seen twice,
/// 1.5 s apart. Raises nothing for a failed start.
bool relaunch(const std::filesystem::path& root, int tries = 3);

}  // namespace updater

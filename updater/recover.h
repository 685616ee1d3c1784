// Crash recovery of the app code folder.
#pragma once

#include <filesystem>

namespace updater {

/// When `app` fails the sentinel test and `app_bak` is a complete app folder (a
/// real folder with the entry script, never a link), a swap was cut
/// off: removes what is left of `app` and renames `app_bak` back (6 attempts).
/// Logs the outcome; turns every OS error into a warning line and returns.
void recover(const std::filesystem::path& root);

}  // namespace updater

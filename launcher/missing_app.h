// What the user sees when the app code folder holds no entry script.
#pragma once

#include <filesystem>
#include <string>

namespace launcher {

/// The message lines, each ending with a line feed; `entry` is the entry script
/// that was looked for and `site` the download web site.
std::string missing_app_message(const std::filesystem::path& entry, const std::string& site);

/// Writes the message and the prompt to standard error and waits for one line
/// of input; closed or missing input ends the wait at once.
void show_missing_app(const std::filesystem::path& entry);

}  // namespace launcher

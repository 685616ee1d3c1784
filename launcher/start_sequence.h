// The launcher's start, from the console set-up to the web UI's server.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

/// Installed mode's first step, before anything of the payload is loaded: undoes
/// an update that was cut off mid-swap, then swaps in a staged patch. Reports on
/// the console; never throws an error.
void prepare_installed_app(const std::filesystem::path& app_dir);

/// Runs the start sequence with the command-line arguments after the program
/// name and returns the exit status: 0 when the server returned, 1 after the
/// missing-app message. Failures the sequence does not handle escape as
/// exceptions (damsul::Error, or ExitRequest from the payload).
int run_launcher(const std::vector<std::string>& args);

}  // namespace launcher

// The launcher's start, from the console set-up to the web UI's server.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

/// Runs the start sequence with the command-line arguments after the program
/// name and returns the exit status: 0 when the server returned, 1 after the
/// missing-app message. Failures the sequence does not handle escape as
/// exceptions (damsul::Error, or ExitRequest from the payload).
int run_launcher(const std::vector<std::string>& args);

}  // namespace launcher

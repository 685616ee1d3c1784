// The launcher's help: -h or --help prints it and starts nothing.
#pragma once

#include <string>
#include <vector>

namespace launcher {

/// Whether the command line asks for the help: "-h" or "--help" among the
/// arguments, unless the speech worker mode is asked for, whose arguments belong
/// to the worker.
bool help_requested(const std::vector<std::string>& args);

/// The usage, the options and the exit statuses, in the user's language.
std::string usage_text();

}  // namespace launcher

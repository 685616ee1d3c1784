// Windows command lines: a program receives one string, which its C runtime (or
// CommandLineToArgvW) splits back into arguments. Pure, so both builds test it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace damsul {

/// One argument quoted so that the runtime's splitting gives it back unchanged.
/// Arguments without blanks or quotes stay as they are.
std::string quote_windows_argument(std::string_view arg);

/// The command line for `args`: the program (args[0]) always between double
/// quotes, since its parsing knows no escapes, then each argument quoted as needed.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace damsul

// The command-line arguments after the program name, in UTF-8. Windows programs
// enter at wmain and get them in UTF-16; elsewhere they are bytes already.
#pragma once

#include <string>
#include <vector>

namespace damsul {

#ifdef _WIN32
std::vector<std::string> program_arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> program_arguments(int argc, char** argv);
#endif

}  // namespace damsul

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

/// Defines the program's entry point, which hands `run` (a function taking the
/// arguments as std::vector<std::string> and returning the exit status) the
/// arguments in UTF-8.
#ifdef _WIN32
#define DAMSUL_PROGRAM_ENTRY(run) \
  int wmain(int argc, wchar_t** argv) { return run(damsul::program_arguments(argc, argv)); }
#else
#define DAMSUL_PROGRAM_ENTRY(run) \
  int main(int argc, char** argv) { return run(damsul::program_arguments(argc, argv)); }
#endif

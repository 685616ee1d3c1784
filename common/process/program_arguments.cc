/*
 * Converts main's arguments, minus the program name at argv[0], into UTF-8 strings.
 */
#include "common/process/program_arguments.h"

#include "common/text/utf8.h"

namespace damsul {

#ifdef _WIN32
std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // Each UTF-16 argument is converted on its own; an argc of 1 yields an empty list.
  for (int i = 1; i < argc; ++i) args.push_back(wide_to_utf8(argv[i]));
  return args;
}
#else
std::vector<std::string> program_arguments(int argc, char** argv) {
  // The bytes are copied unchanged from argv[1] through argv[argc - 1].
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

}  // namespace damsul

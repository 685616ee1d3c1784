// The updater's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/process/command_line.h"

namespace updater {

/// When the app is ended, against the patch's download.
enum class PatchOrder {
  kEndFirst,    // end the app, then download, verify, extract and swap (the default)
  kStageFirst,  // download, verify and extract while the app runs; then end it and swap
  kStageOnly,   // download, verify and stage for the launcher's next start; end nothing
};

struct Arguments {
  std::string url;        // address of the patch archive
  std::string version;    // the version being installed; shown only
  std::uint32_t pid = 0;  // the app instance that started the updater; 0: none
  std::string root;       // install root; empty: the folder of the executable
  PatchOrder order = PatchOrder::kEndFirst;
};

/// --url (required), --version, --pid, --root, each with one value; the flags
/// --stage-first and --stage-only, which exclude each other.
const damsul::CommandLineParser& argument_parser();

/// The help for -h/--help: usage, what the program does and every option.
std::string help_text();

/// The parsed options. Throws CommandLineError; `help` is set for -h/--help.
Arguments parse_arguments(const std::vector<std::string>& args, bool& help);

/// The arguments as a list for the log: ['a', 'b'], a backslash written doubled,
/// a quote and control characters escaped.
std::string format_argument_list(const std::vector<std::string>& args);

}  // namespace updater

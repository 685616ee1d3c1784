// A command-line parser for programs whose options each take one value:
// "--name value" or "--name=value", in any order; a later occurrence replaces an
// earlier one; a unique prefix of a name stands for it; "-h"/"--help" asks for help.
// A flag takes no value: given, it reads "1"; absent, its default.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace damsul {

struct OptionSpec {
  std::string name;  // without the leading "--"
  std::string value_name;
  std::string help;
  bool required = false;
  bool integer = false;  // a decimal integer, optionally signed
  std::string default_value;
  bool flag = false;  // takes no value; "1" when given
};

/// A command line that cannot be parsed; the message says why.
class CommandLineError : public Error {
 public:
  explicit CommandLineError(std::string message) : Error("UsageError", std::move(message)) {}
};

struct ParsedCommandLine {
  bool help_requested = false;
  std::map<std::string, std::string> values;  // every option, defaults filled in
};

class CommandLineParser {
 public:
  CommandLineParser(std::string program, std::vector<OptionSpec> options);

  /// Parses the arguments after the program name. Throws CommandLineError.
  ParsedCommandLine parse(const std::vector<std::string>& args) const;

  /// "usage: PROGRAM [-h] --url URL [--pid PID] [--flag] ...", `label` first.
  std::string usage_line(const std::string& label = "usage: ") const;
  /// One line per option, "  --pid PID  its help", each ending in a line feed: the
  /// program writes the help around them in its own words.
  std::string option_lines() const;

 private:
  const OptionSpec& find(const std::string& written) const;

  std::string program_;
  std::vector<OptionSpec> options_;
};

}  // namespace damsul

// The standard streams as UTF-8 text sinks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace damsul {

class TextSink {
 public:
  virtual ~TextSink() = default;
  /// Writes the UTF-8 text (invalid sequences replaced) and flushes. May throw OsError.
  virtual void write(std::string_view text) = 0;
  /// Whether the text goes to a console (a terminal) that a person watches, where
  /// a line may be rewritten in place; false for a file or a pipe. The standard
  /// streams ask the system (POSIX: isatty; Windows: GetConsoleMode); any other
  /// sink is none.
  virtual bool is_console() { return false; }
};

/// Standard output and standard error. On a Windows console the text is written
/// as UTF-16, so it shows right whatever the console's code page; redirected, it
/// is written as UTF-8 bytes.
TextSink& standard_output();
TextSink& standard_error();

/// Reads one line from standard input (without its line end). Nothing when the
/// input is closed, not available, or fails.
std::optional<std::string> read_standard_input_line();

/// Writes to a pipe or socket whose reader has left fail with an error (POSIX:
/// SIGPIPE ignored) instead of ending the process: standard output may be such a
/// pipe, and no console line is worth an unfinished update. Spawned programs get
/// the default handling back.
void survive_closed_output();

/// Writes `text` to `sink`, dropping it when the stream cannot take it (no console,
/// a reader that left): console output never fails the program.
void write_quietly(TextSink& sink, std::string_view text);

/// Sets the console's output code page to UTF-8 where there is one, so that child
/// processes sharing it print UTF-8 too. Failures are ignored.
void use_utf8_console();

}  // namespace damsul

// The user's interruption (Ctrl+C in the program's console).
//
// The console handler only sets a flag; waits and long reads notice it and throw
// Interrupted, which travels up like an error but is not one: it derives from
// neither Error nor std::exception, so handlers that take every error let it pass.
#pragma once

#include <string>

namespace damsul {

class Interrupted {
 public:
  /// The interruption's kind name for log lines; its message is empty.
  static const std::string& kind();
  static const std::string& message();
};

/// Routes Ctrl+C (and Ctrl+Break on Windows) to the flag instead of ending the
/// process, and so also the requests to end: POSIX SIGTERM and SIGHUP, Windows a
/// closed console window, log-off and shut-down. Those also set the end flag. On
/// Windows the system ends the process a few seconds after such a request however
/// it is handled; until then the handler keeps the process alive so that the
/// interrupted work can clean up.
void install_interrupt_handler();

/// Sets the flag and the end flag, as the handler does for a request to end.
void request_end();
/// Whether the process was asked to end: it should clean up and stop at once,
/// without waiting for a reader. Stays set.
bool end_requested();

/// Sets the flag, as the console handler does.
void request_interrupt();
/// Clears both flags (tests start each case afresh).
void clear_interrupt();
bool interrupt_requested();

/// Throws Interrupted when the flag is set (and clears it: one Ctrl+C, one interruption).
void throw_if_interrupted();

/// Clears the flag and throws Interrupted: for a wait that noticed the flag
/// itself. The end flag stays, so that whoever handles the interruption still
/// knows nobody is left to read.
[[noreturn]] void throw_interrupted();

}  // namespace damsul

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

/// Routes Ctrl+C (and Ctrl+Break on Windows) to the flag instead of ending the process.
void install_interrupt_handler();

/// Sets the flag, as the console handler does.
void request_interrupt();
/// Clears the flag once the interruption has been taken.
void clear_interrupt();
bool interrupt_requested();

/// Throws Interrupted when the flag is set (and clears it: one Ctrl+C, one interruption).
void throw_if_interrupted();

}  // namespace damsul

// Every wait of the programs goes through a Sleeper, so that tests can assert the
// waits a behaviour prescribes without waiting.
#pragma once

namespace damsul {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  /// Waits `seconds`. The real sleeper throws Interrupted when the user interrupts.
  virtual void sleep(double seconds) = 0;
};

/// The real sleeper: waits in short slices and notices the interruption.
Sleeper& real_sleeper();

}  // namespace damsul

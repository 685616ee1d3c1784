// Local wall-clock time, injectable so that tests see fixed stamps.
#pragma once

#include <ctime>
#include <string>

namespace damsul {

class Clock {
 public:
  virtual ~Clock() = default;
  /// The current local date and time.
  virtual std::tm local_now() = 0;
};

Clock& real_clock();

/// Seconds on a clock that never goes back, from an arbitrary start: for bounds
/// on how long something may take. Injectable so that tests move it by hand.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual double seconds() = 0;
};

MonotonicClock& real_monotonic_clock();

/// strftime into a string, e.g. format_time(t, "%H:%M:%S").
std::string format_time(const std::tm& time, const char* format);

}  // namespace damsul

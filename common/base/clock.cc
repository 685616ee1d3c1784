/*
 * Real implementations of the injectable wall and monotonic clocks, each one function-local static
 * instance created on first use, plus strftime formatting into a string.
 */
#include "common/base/clock.h"

#include <chrono>

namespace damsul {
namespace {

class RealClock : public Clock {
 public:
  std::tm local_now() override {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    // The reentrant form fills this local struct rather than a shared static buffer.
    localtime_r(&now, &local);
#endif
    return local;
  }
};

class RealMonotonicClock : public MonotonicClock {
 public:
  double seconds() override {
    // The steady clock's epoch is unspecified, so only differences between two readings carry
    // meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

MonotonicClock& real_monotonic_clock() {
  static RealMonotonicClock clock;
  return clock;
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

std::string format_time(const std::tm& time, const char* format) {
  char buffer[128];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
  return std::string(buffer, length);
}

}  // namespace damsul

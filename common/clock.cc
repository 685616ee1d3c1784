/*
 * Gives local wall-clock time through one shared instance, and formats a time into a string with
 * strftime.
 */
#include "common/clock.h"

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
    localtime_r(&now, &local);
#endif
    return local;
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

std::string format_time(const std::tm& time, const char* format) {
  char buffer[128];
  // strftime returns 0 when the text would not fit in 128 bytes, giving an empty string.
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
  return std::string(buffer, length);
}

}  // namespace damsul

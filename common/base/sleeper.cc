/*
 * The real sleeper waits toward a fixed steady-clock deadline in slices of at most 50 ms, checking
 * the interruption flag before each slice, so an interruption is noticed within about one slice.
 */
#include "common/base/sleeper.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/base/interrupt.h"

namespace damsul {
namespace {

class RealSleeper : public Sleeper {
 public:
  void sleep(double seconds) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    constexpr auto kSlice = std::chrono::milliseconds(50);
    for (;;) {
      // This check comes before the deadline test, so even sleep(0) throws while an interruption
      // is pending.
      throw_if_interrupted();
      const auto now = Clock::now();
      if (now >= deadline) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, deadline - now));
    }
  }
};

}  // namespace

Sleeper& real_sleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace damsul

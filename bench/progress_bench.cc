// What the download's progress line costs (common/install/download_progress.h),
// for bench/resume_bench.py: the nanoseconds of one update that draws nothing
// (the real monotonic clock read, the time compared) and of one that draws the
// line (formatted and handed to a console sink that throws it away).
//
//   progress_bench
//
// Prints "update: {ns} ns" and "draw: {ns} ns".
#include <chrono>
#include <cstdio>
#include <string_view>

#include "common/base/clock.h"
#include "common/console/console.h"
#include "common/install/download_progress.h"

namespace {

class DiscardingConsole : public damsul::TextSink {
 public:
  void write(std::string_view text) override { bytes += text.size(); }
  bool is_console() override { return true; }
  std::size_t bytes = 0;
};

// Moves on by a redraw interval at each reading: every update draws.
class RushingClock : public damsul::MonotonicClock {
 public:
  double seconds() override { return now += damsul::install::PROGRESS_REDRAW_SECONDS; }
  double now = 0;
};

template <typename Work>
double nanoseconds_each(long count, Work work) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) work(i);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(count);
}

}  // namespace

int main() {
  DiscardingConsole console;
  constexpr std::uint64_t kTotal = 460'900'000;
  {
    damsul::install::DownloadProgress progress(console, damsul::real_monotonic_clock());
    progress.begin(0, kTotal);
    const long count = 20'000'000;
    const double each = nanoseconds_each(
        count, [&](long i) { progress.update(static_cast<std::uint64_t>(i) * 23 % kTotal); });
    std::printf("update: %.1f ns\n", each);
  }
  {
    RushingClock clock;
    damsul::install::DownloadProgress progress(console, clock);
    progress.begin(0, kTotal);
    const long count = 1'000'000;
    const double each = nanoseconds_each(
        count, [&](long i) { progress.update(static_cast<std::uint64_t>(i) * 461 % kTotal); });
    std::printf("draw: %.1f ns\n", each);
  }
  return console.bytes == 0;
}

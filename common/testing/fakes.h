// Test doubles for the injected seams: a sleeper that records, a sink that
// captures, a clock that stands still, a temporary folder of the test's own.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/sleeper.h"
#include "common/console/console.h"
#include "common/files/file_system.h"

namespace damsul::testing {

/// Records every requested wait and returns at once. `on_sleep`, when set, runs
/// first (to throw Interrupted, or to change the world between two attempts).
class FakeSleeper : public Sleeper {
 public:
  void sleep(double seconds) override {
    if (on_sleep) on_sleep(waits.size());
    waits.push_back(seconds);
  }
  double total() const {
    double sum = 0;
    for (double w : waits) sum += w;
    return sum;
  }

  std::vector<double> waits;
  std::function<void(std::size_t index)> on_sleep;
};

/// Collects written text; `fail` makes every write throw, like a closed console.
class CapturingSink : public TextSink {
 public:
  void write(std::string_view piece) override;
  /// As a console when `console` is set (a terminal that a progress line may rewrite).
  bool is_console() override { return console; }
  std::string text;
  bool fail = false;
  bool console = false;
};

/// Always 14:03:05 on 2026-12-15.
class FixedClock : public Clock {
 public:
  std::tm local_now() override {
    std::tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 5;
    return t;
  }
};

/// Stands still until a test moves it (`now`), or moves by `step` at each reading.
class FakeMonotonicClock : public MonotonicClock {
 public:
  double seconds() override {
    const double reading = now;
    now += step;
    return reading;
  }
  double now = 1000;
  double step = 0;
};

/// The real file system whose temporary folder is the test's `temp`, read at
/// each call so that a test can move it.
class TempFolderFileSystem : public ForwardingFileSystem {
 public:
  explicit TempFolderFileSystem(const std::filesystem::path& temp)
      : ForwardingFileSystem(real_file_system()), temp_(temp) {}
  path temp_folder() override { return temp_; }

 private:
  const std::filesystem::path& temp_;
};

}  // namespace damsul::testing

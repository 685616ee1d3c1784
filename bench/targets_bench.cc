// _targets on a 10,000-process snapshot: an app tree of 200 processes with the
// updater chain inside it, among 9,800 unrelated processes, listed in shuffled
// order as a busy system lists them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "updater/process_targets.h"

namespace {

using updater::ProcessSnapshot;

constexpr std::uint32_t kOwnPid = 90'000;

ProcessSnapshot busy_system() {
  ProcessSnapshot snapshot;
  // Unrelated processes: a wide tree below the system's first process.
  for (std::uint32_t pid = 1000; pid < 1000 + 9'798; ++pid) {
    snapshot.push_back({pid, pid < 1100 ? 4 : 1000 + (pid - 1000) / 8, "service.exe"});
  }
  // The app (50'000) with 199 descendants, a quarter of them app processes too.
  snapshot.push_back({50'000, 1000, "damsulstudio.exe"});
  for (std::uint32_t i = 1; i < 200; ++i) {
    snapshot.push_back(
        {50'000 + i, 50'000 + (i - 1) / 4, i % 4 == 0 ? "damsulstudio.exe" : "python.exe"});
  }
  // The updater's parent below the app, and the updater.
  snapshot.push_back({kOwnPid - 1, 50'000, "damsulupdater.exe"});
  snapshot.push_back({kOwnPid, kOwnPid - 1, "damsulupdater.exe"});
  std::shuffle(snapshot.begin(), snapshot.end(), std::mt19937(42));
  return snapshot;
}

void BM_TargetsOnTenThousandProcesses(benchmark::State& state) {
  const ProcessSnapshot snapshot = busy_system();
  const auto started_at = [](std::uint32_t pid) { return std::uint64_t{1'000'000} + pid; };
  std::size_t targets = 0;
  for (auto _ : state) {
    const auto list = updater::_targets(snapshot, 50'000, kOwnPid, started_at);
    targets = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["processes"] = static_cast<double>(snapshot.size());
  state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_TargetsOnTenThousandProcesses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Reports the process's peak memory as text from each platform's own counter, or "unknown" when it
 * cannot be read.
 */
#include "bench/peak_memory.h"

#ifdef _WIN32
#include "common/windows/windows_api.h"
// After windows.h.
#include <psapi.h>
#else
#include <fstream>
#endif

namespace bench {

#ifdef _WIN32
std::string peak_resident_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return "unknown";
  return std::to_string(counters.PeakWorkingSetSize / 1024) + " kB";
}
#else
std::string peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the blanks after the six-character "VmHWM:" tag, so "VmHWM:   13712 kB" gives "13712
    // kB".
    if (line.starts_with("VmHWM:")) return line.substr(line.find_first_not_of(" \t", 6));
  }
  return "unknown";
}
#endif

}  // namespace bench

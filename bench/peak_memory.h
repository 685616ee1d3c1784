// The process's peak memory, for the benchmark programs' reports.
#pragma once

#include <string>

namespace bench {

/// Linux: VmHWM of /proc/self/status ("13712 kB"; a parent's memory before the
/// exec does not count, as it does in the rusage of a child); Windows: the peak
/// working set. "unknown" when the system does not tell.
std::string peak_resident_kib();

}  // namespace bench

/*
 * Keeps the interruption and end flags as process-wide atomics that handlers set and waits
 * consume. An end request sets both flags, and taking an interruption clears only the interruption
 * flag.
 */
#include "common/base/interrupt.h"

#include <atomic>

namespace damsul {
namespace {
std::atomic<bool> g_interrupt_requested{false};
std::atomic<bool> g_end_requested{false};
// Stores from a signal handler are only valid on a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
}  // namespace

const std::string& Interrupted::kind() {
  static const std::string name = "Interrupted";
  return name;
}

const std::string& Interrupted::message() {
  static const std::string empty;
  return empty;
}

void request_interrupt() { g_interrupt_requested.store(true); }
void request_end() {
  g_end_requested.store(true);
  g_interrupt_requested.store(true);
}
bool end_requested() { return g_end_requested.load(); }

void clear_interrupt() {
  g_interrupt_requested.store(false);
  g_end_requested.store(false);
}
bool interrupt_requested() { return g_interrupt_requested.load(); }

void throw_interrupted() {
  g_interrupt_requested.store(false);
  throw Interrupted{};
}

void throw_if_interrupted() {
  // exchange reads and clears in one step, so only one check sees each request.
  if (g_interrupt_requested.exchange(false)) throw Interrupted{};
}

}  // namespace damsul

/*
 * Keeps the interruption flag in one process-wide atomic, which the signal or console handler sets
 * and throw_if_interrupted consumes.
 */
#include "common/interrupt.h"

#include <atomic>

namespace damsul {
namespace {
std::atomic<bool> g_interrupt_requested{false};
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
void clear_interrupt() { g_interrupt_requested.store(false); }
bool interrupt_requested() { return g_interrupt_requested.load(); }

void throw_if_interrupted() {
  // exchange reads and clears in one step, so one request throws only once even if two threads
  // check.
  if (g_interrupt_requested.exchange(false)) throw Interrupted{};
}

}  // namespace damsul

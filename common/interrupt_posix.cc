/*
 * Installs a SIGINT handler whose only act is setting the interruption flag, so the process keeps
 * running.
 */
#include <csignal>

#include "common/interrupt.h"

namespace damsul {
namespace {
extern "C" void on_sigint(int) { request_interrupt(); }
}  // namespace

void install_interrupt_handler() {
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace damsul

/*
 * Installs POSIX signal handlers that only set flags: SIGINT interrupts, while SIGTERM and SIGHUP
 * request an end.
 */
#include <csignal>

#include "common/base/interrupt.h"

namespace damsul {
namespace {

extern "C" void on_sigint(int) { request_interrupt(); }
extern "C" void on_end_request(int) { request_end(); }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  // The flags stay zero, so without SA_RESTART a blocking call hit by these signals fails with
  // EINTR.
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void install_interrupt_handler() {
  handle(SIGINT, on_sigint);
  handle(SIGTERM, on_end_request);
  handle(SIGHUP, on_end_request);
}

}  // namespace damsul

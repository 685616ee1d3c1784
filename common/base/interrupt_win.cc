#include "common/base/interrupt.h"
#include "common/windows/windows_api.h"

namespace damsul {
namespace {

// The system ends the process when this handler returns from a close, log-off or
// shut-down event, or after its own time limit (about 5 s for a closed window):
// the handler waits so that the main thread can clean up and start the app
// again, and the process ends when the main thread is done.
constexpr DWORD kEndGraceMilliseconds = 10000;

BOOL WINAPI on_console_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request_interrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request_end();
      Sleep(kEndGraceMilliseconds);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_control, TRUE); }

}  // namespace damsul

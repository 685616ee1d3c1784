#include "common/interrupt.h"
#include "common/windows_api.h"

namespace damsul {
namespace {
BOOL WINAPI on_console_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    request_interrupt();
    return TRUE;
  }
  return FALSE;  // closing the window or logging off ends the process as usual
}
}  // namespace

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_control, TRUE); }

}  // namespace damsul

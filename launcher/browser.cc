#include "launcher/browser.h"

#include "launcher/os.h"

namespace launcher {

void open_browser(int port) {
  try {
    os().open_url("http://localhost:" + std::to_string(port));
  } catch (...) {
    // The address is on the console; the user can open it by hand.
  }
}

BrowserTimer::BrowserTimer(int port, double delay_seconds)
    : thread_([port, delay_seconds] {
        try {
          os().sleeper->sleep(delay_seconds);
        } catch (...) {
        }
        open_browser(port);
      }) {}

BrowserTimer::~BrowserTimer() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace launcher

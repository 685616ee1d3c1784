// Opening the user's browser on the web UI.
#pragma once

#include <string>
#include <thread>

namespace launcher {

/// The desktop's way to open an address in the default browser (platform file).
void open_url_in_browser(const std::string& url);

/// Asks the desktop to open "http://localhost:{port}" in the default browser.
/// Its result is not looked at.
void open_browser(int port);

/// A one-shot timer on an ordinary thread of its own: `delay_seconds` after
/// construction it calls open_browser(port). It is never cancelled; destruction
/// waits for it, so the process never ends before it has fired.
class BrowserTimer {
 public:
  BrowserTimer(int port, double delay_seconds);
  ~BrowserTimer();
  BrowserTimer(const BrowserTimer&) = delete;
  BrowserTimer& operator=(const BrowserTimer&) = delete;

 private:
  std::thread thread_;
};

}  // namespace launcher

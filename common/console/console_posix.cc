/*
 * Writes sanitized UTF-8 text to the standard output and error descriptors, with one sink each,
 * built on first use. It reads standard input a byte at a time up to a newline. It sets the
 * process to ignore SIGPIPE, so a write to a closed pipe fails with an error instead of ending the
 * process. Each sink holds its own mutex for the whole loop of partial writes, so the text of one
 * call is not interleaved with text from another thread.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

#include "common/base/error.h"
#include "common/console/console.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

class FdSink : public TextSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  void write(std::string_view text) override {
    // Sanitizing comes before the lock so the conversion stays outside the critical section.
    const std::string clean = sanitize_utf8(text);
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at `done`. EINTR retries, and
    // any other failure or a zero-byte write throws with errno.
    while (done < clean.size()) {
      const ssize_t n = ::write(fd_, clean.data() + done, clean.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OsError::from_errno("write", errno);
      done += static_cast<std::size_t>(n);
    }
  }

  bool is_console() override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace

TextSink& standard_output() {
  static FdSink sink(STDOUT_FILENO);
  return sink;
}

TextSink& standard_error() {
  static FdSink sink(STDERR_FILENO);
  return sink;
}

// One byte per read takes nothing past the newline from the descriptor. End of input or a read
// error returns the partial line, or nothing when no byte came. A '\r' before the newline is kept.
std::optional<std::string> read_standard_input_line() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

void use_utf8_console() {}

// With SIGPIPE ignored, a write to a closed pipe returns EPIPE, which FdSink::write turns into an
// OsError.
void survive_closed_output() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace damsul

/*
 * Windows counterpart of the console functions. Each sink looks up its standard handle on every
 * write. It sends text to a real console as UTF-16 through WriteConsoleW, and to pipes or files as
 * the UTF-8 bytes through WriteFile, in bounded chunks until all is written. Standard input is
 * read one byte at a time up to a newline, and a final carriage return is dropped.
 * use_utf8_console switches the console output code page to UTF-8.
 */
#include <algorithm>
#include <mutex>
#include <string>

#include "common/console/console.h"
#include "common/text/utf8.h"
#include "common/windows/windows_api.h"

namespace damsul {
namespace {

class HandleSink : public TextSink {
 public:
  explicit HandleSink(DWORD which) : which_(which) {}

  void write(std::string_view text) override {
    const std::string clean = sanitize_utf8(text);
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is looked up under the lock on each write rather than stored, so a standard
    // handle replaced later is still found.
    HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      throw windows_error("GetStdHandle", ERROR_INVALID_HANDLE);
    }
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, which is how a redirected stream is told
    // apart and gets raw bytes instead.
    if (GetConsoleMode(handle, &mode)) {
      write_console(handle, utf8_to_wide(clean));
    } else {
      write_bytes(handle, clean);
    }
  }

  bool is_console() override {
    HANDLE handle = GetStdHandle(which_);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
  }

 private:
  static void write_console(HANDLE handle, const std::wstring& wide) {
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      // At most 8192 UTF-16 units per call. A call that writes nothing counts as a failure, so the
      // loop cannot spin forever.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) {
        throw windows_error("WriteConsoleW", GetLastError());
      }
      done += written;
    }
  }

  static void write_bytes(HANDLE handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      // Chunks of at most 65536 bytes keep the count inside a DWORD whatever the string's size.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
      if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
        throw windows_error("WriteFile", GetLastError());
      }
      done += written;
    }
  }

  DWORD which_;
  std::mutex mutex_;
};

}  // namespace

TextSink& standard_output() {
  static HandleSink sink(STD_OUTPUT_HANDLE);
  return sink;
}

TextSink& standard_error() {
  static HandleSink sink(STD_ERROR_HANDLE);
  return sink;
}

std::optional<std::string> read_standard_input_line() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Without a usable input handle there is no line to read, the same as at end of input.
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string line;
  for (;;) {
    char c;
    DWORD got = 0;
    // A failed read and a zero-byte read both end the input. The partial line is returned, or
    // nothing when it is empty.
    if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) {
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    if (c == '\n') break;
    line += c;
  }
  // Only the one '\r' of a CRLF ending is removed. Carriage returns inside the line stay.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

// A closed pipe is an error of the write on Windows; there is no signal to ignore.
void survive_closed_output() {}

}  // namespace damsul

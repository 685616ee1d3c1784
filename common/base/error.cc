/*
 * Builds the error texts. The base error joins kind and message once at construction, so what()
 * can return a pointer that stays valid. An OS error composes "operation failed: system text
 * (code): paths", showing the Windows code when there is one and otherwise the errno.
 */
#include "common/base/error.h"

#include <system_error>

#include "common/text/utf8.h"

namespace damsul {
namespace {

// Joins paths as ": 'a' -> 'b'". The first path gets the colon and each later one an arrow; with
// no paths the result is empty and the message has no path part.
std::string quoted_paths(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& p : paths) {
    text += text.empty() ? ": '" : " -> '";
    text += path_to_utf8(p);
    text += "'";
  }
  return text;
}

// Strips trailing line ends, spaces and periods, e.g. "File exists.\r\n" becomes "File exists", so
// the parenthesised code follows the text directly.
std::string trimmed(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Error::Error(std::string kind, std::string message)
    : kind_(std::move(kind)), message_(std::move(message)), what_(kind_ + ": " + message_) {}

OsError::OsError(std::string operation, int posix_errno, std::optional<std::uint32_t> windows_code,
                 const std::string& system_message, std::vector<std::filesystem::path> paths)
    : Error("OSError", operation + " failed: " + trimmed(system_message) +
                           (windows_code ? " (Windows error " + std::to_string(*windows_code) + ")"
                                         : " (errno " + std::to_string(posix_errno) + ")") +
                           quoted_paths(paths)),
      posix_errno_(posix_errno),
      windows_code_(windows_code),
      paths_(std::move(paths)) {}

OsError::OsError(int posix_errno, std::string message)
    : Error("OSError", std::move(message)), posix_errno_(posix_errno) {}

OsError OsError::from_errno(std::string operation, int error_number,
                            std::vector<std::filesystem::path> paths) {
  return OsError(std::move(operation), error_number, std::nullopt,
                 std::generic_category().message(error_number), std::move(paths));
}

OsError OsError::with_message(int error_number, std::string message) {
  return OsError(error_number, std::move(message));
}

}  // namespace damsul

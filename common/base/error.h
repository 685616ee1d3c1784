// Error types shared by both programs.
//
// Failures travel as exceptions derived from Error. Every error has a kind name
// (one word, shown in log lines as "{kind}: {message}") and a message. The user's
// interruption is a separate type (interrupt.h) so that a handler taking every
// Error lets it pass.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace damsul {

class Error : public std::exception {
 public:
  Error(std::string kind, std::string message);

  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }
  /// "{kind}: {message}".
  const char* what() const noexcept override { return what_.c_str(); }

  /// The POSIX error number, for errors that carry one (OS errors).
  virtual std::optional<int> posix_errno() const { return std::nullopt; }
  /// The Windows error code, for errors that came from a Windows call.
  virtual std::optional<std::uint32_t> windows_code() const { return std::nullopt; }

 private:
  std::string kind_;
  std::string message_;
  std::string what_;
};

/// A failure with a message only.
class GeneralError : public Error {
 public:
  explicit GeneralError(std::string message) : Error("Error", std::move(message)) {}
};

/// A failed system call. The message shows the operation, the system's own text,
/// the system's code and the paths involved. On Windows the error carries both the
/// Windows code and the POSIX number that the C runtime's standard mapping gives it.
class OsError : public Error {
 public:
  OsError(std::string operation, int posix_errno, std::optional<std::uint32_t> windows_code,
          const std::string& system_message, std::vector<std::filesystem::path> paths);

  /// The error in errno after a failed POSIX call.
  static OsError from_errno(std::string operation, int error_number,
                            std::vector<std::filesystem::path> paths = {});
  /// An error with a POSIX number and a text of our own (no system call failed).
  static OsError with_message(int error_number, std::string message);

  std::optional<int> posix_errno() const override { return posix_errno_; }
  std::optional<std::uint32_t> windows_code() const override { return windows_code_; }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  OsError(int posix_errno, std::string message);

  int posix_errno_;
  std::optional<std::uint32_t> windows_code_;
  std::vector<std::filesystem::path> paths_;
};

/// A patch archive that is not a readable ZIP archive, whose member fails its
/// check, or that lacks what it must hold.
class DamagedArchiveError : public Error {
 public:
  explicit DamagedArchiveError(std::string message)
      : Error("DamagedArchiveError", std::move(message)) {}
};

/// The HTTP client's errors. A request that could not be sent is a URLError, an
/// error status an HTTPError; failures while the response is received name the
/// network cause ("TimeoutError", "ConnectionError", "SSLError").
class NetworkError : public Error {
 public:
  NetworkError(std::string kind, std::string message)
      : Error(std::move(kind), std::move(message)) {}
};

class UrlError : public NetworkError {
 public:
  explicit UrlError(std::string message) : NetworkError("URLError", std::move(message)) {}
};

class HttpError : public NetworkError {
 public:
  HttpError(int status, std::string message)
      : NetworkError("HTTPError", std::move(message)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace damsul

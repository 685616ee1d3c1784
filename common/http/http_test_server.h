// A loopback HTTP or HTTPS server for one test: http_test_server.py run by the
// system's Python 3 (a Linux program also for the Windows build under Wine), on
// 127.0.0.1 at a port the system picks. Its paths choose how it answers (see the
// script): with or without a length, chunked, cut off, slowly (the body, or the
// head byte by byte), redirected (also through a slow chain), with an error status,
// or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/http_client.h"

namespace damsul::testing {

class HttpTestServer {
 public:
  /// kTrustedHttps: HTTPS whose CA trusting_client() trusts. The Windows client
  /// trusts the system's store alone, so under Wine the certificate comes from the
  /// CA that the test runner put there for this run
  /// (cmake/wine-run-with-test-ca.sh); natively it is kHttps.
  enum class Scheme { kHttp, kHttps, kTrustedHttps };

  /// Starts the server and waits until it listens. With kHttps it serves a
  /// certificate from a CA made for this server alone (ca_file()).
  explicit HttpTestServer(Scheme scheme = Scheme::kHttp);
  /// Stops the server and removes its files.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  /// The address of `path` on this server, e.g. url("/file/patch.zip").
  std::string url(std::string_view path) const;
  /// Makes `bytes` available to the paths as the file `name`.
  void serve(std::string_view name, std::string_view bytes) const;
  /// Makes the file `name` unavailable again: its paths answer 404.
  void withdraw(std::string_view name) const;
  /// The PEM certificate of the test CA (kHttps only).
  std::filesystem::path ca_file() const { return state_ / "ca.pem"; }
  /// The paths asked for so far, in order.
  std::vector<std::string> requests() const;

  /// One exchange of the /ranges/ paths as the server logged it.
  struct Sent {
    std::string path;
    std::string range;     // the request's Range header; empty: none
    std::string if_range;  // its If-Range header; empty: none
    int status = 0;
    std::uint64_t bytes = 0;  // body bytes sent
  };
  /// The exchanges of the /ranges/ paths so far, in the order they ended; waits
  /// up to 10 s for at least `at_least` of them (the server logs an exchange
  /// after its last byte, when the client may have read it already).
  std::vector<Sent> sent(std::size_t at_least = 0) const;
  /// Forgets the exchanges logged so far (sent() starts empty again).
  void clear_sent() const;

 private:
  std::filesystem::path state_;
  bool https_;
  int port_ = 0;
  std::uint32_t pid_ = 0;
};

/// Why kTrustedHttps cannot run here, or nothing when it can (always natively).
std::optional<std::string> trusted_https_missing();

/// A client that trusts the CA of `server` (kTrustedHttps): natively through
/// HttpClientOptions::test_ca_file, on Windows through the system's store.
std::unique_ptr<HttpClient> trusting_client(const HttpTestServer& server,
                                            HttpClientOptions options = {});

}  // namespace damsul::testing

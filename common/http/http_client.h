// An HTTP GET that streams the response body to a sink.
//
// Both platforms keep the same rules: only the addresses that parse_url
// (common/http/url.h) accepts, redirects followed (301, 302, 303, 307, 308; at most 10)
// with every new address checked by the same rule, so that none leads from https to
// http; TLS certificates verified against the system's trust; the system's proxy
// settings, except for loopback hosts, which are always reached directly; the body
// asked for without a content coding ("Accept-Encoding: identity"). The time-out
// bounds connecting and every single read, never the whole transfer, so a slow but
// steady download never times out. The deadline (the request's, else the
// client's), when one is set, bounds the whole get instead: connecting, waiting for
// the head, the body and every redirect together, so that neither a server that
// trickles its head or its body nor a chain of quick redirects holds the caller
// longer; an exchange that would start after it is never sent. The user's
// interruption is noticed while connecting and while waiting for data.
//
// Windows: WinHTTP (automatic proxy discovery and the system's certificate store).
// POSIX: libcurl (the proxy variables of the environment and the system's CA
// bundle), over HTTP/1.1 with "Connection: close". Both end the body at a declared
// Content-Length, even when the server sends more or keeps the connection open;
// without one, at the end of the connection or of its chunks. A body that ends
// before its declared length is passed on as it came: the caller compares. A
// chunked body whose last chunk never comes is a ConnectionError, except under
// Wine, whose WinHTTP ends it as it ends a whole one (no error, no last error):
// there only the caller's checks (stated size, digest, signature) can tell.
//
// How the deadline is kept: libcurl looks at the clock whenever data arrives and at
// least once a second while none does, and connects for no longer than the time
// left. Each WinHTTP call waits at most the time left, and the request's handle is
// closed when the deadline passes, which ends a pending call. Wine ends such a call
// only with its own time-out or with the data it waits for, so there a body is read
// as it arrives, and a head that trickles in fails once it is complete.
//
// Errors, all NetworkError (common/base/error.h) unless the sink throws:
// - UrlError: the request could not be sent (address refused, name resolution,
//   connection, TLS negotiation, a time-out while connecting);
// - HttpError: the final response's status is outside 2xx (also for too many
//   redirects, or a redirect without a Location);
// - kind "TimeoutError": no data for the time-out while waiting for the response
//   or reading its body ("the read timed out: ..."), or the deadline passed,
//   whatever the request was doing then ("the request took longer than N s", N the
//   whole deadline);
// - kind "ConnectionError": the connection failed or ended before the response or
//   a chunked body was complete; a body cut short of its Content-Length is no
//   error, the caller compares the count;
// - kind "SSLError": TLS failed after the negotiation.
// The sink's own exceptions and Interrupted pass through unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/http/url.h"

namespace damsul {

/// The largest piece of body that a sink receives in one call.
inline constexpr std::size_t kMaxBodyPiece = 262144;

struct HttpRequest {
  std::string url;
  std::string user_agent;
  /// Bounds this whole get, redirects included, in place of the client's
  /// deadline (HttpClientOptions::deadline_seconds). 0: the client's.
  double deadline_seconds = 0;
  /// Above 0: asks for the body from this byte on ("Range: bytes={range_start}-"),
  /// with "If-Range: {if_range}", which must then be one line and not empty: a
  /// range without a validator could join two different files (UrlError).
  std::uint64_t range_start = 0;
  std::string if_range = {};
};

struct HttpResponseHead {
  int status = 0;
  /// The Content-Length header as received (it may be no number); nothing when absent.
  std::optional<std::string> content_length;
  /// The validators and the range as received; nothing when absent.
  std::optional<std::string> etag = {};
  std::optional<std::string> last_modified = {};
  std::optional<std::string> content_range = {};
};

/// The parts of a "Content-Range: bytes {first}-{last}/{total}" header; nothing for
/// any other form (an unknown total "*" included) or for first > last or last >= total.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view text);

class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  /// Once, for the final 2xx response, before any of its body.
  virtual void begin(const HttpResponseHead& head) = 0;
  /// The body in order, in pieces of 1 to kMaxBodyPiece bytes.
  virtual void write(std::string_view piece) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// One GET, redirects followed; the final response's body goes to `sink`.
  virtual void get(const HttpRequest& request, HttpBodySink& sink) = 0;
};

struct HttpClientOptions {
  /// Bounds connecting and every single read.
  double timeout_seconds = 60;
  /// Bounds the whole get, redirects included. 0: no overall bound.
  double deadline_seconds = 0;
  /// Tests only, POSIX only: trust exactly the CA certificates in this PEM file
  /// instead of the system's. The Windows client always uses the system's store and
  /// refuses a request made with this set.
  std::filesystem::path test_ca_file = {};
};

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options = {});

/// A client with the default options.
HttpClient& real_http_client();

// ---------------------------------------------------------------------------
// The platform's part (http_client_posix.cc, http_client_win.cc): one exchange
// with one address, redirects not followed.

struct HttpExchangeHead {
  int status = 0;
  std::string reason;
  std::optional<std::string> content_length;
  std::optional<std::string> location;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_range;
};

class HttpExchangeHandler {
 public:
  virtual ~HttpExchangeHandler() = default;
  /// The final (not 1xx) response's head. Returns whether its body is wanted; when
  /// not, the exchange ends at once without an error.
  virtual bool head(const HttpExchangeHead& head) = 0;
  virtual void body(std::string_view bytes) = 0;
};

/// A Content-Length that is a number of bytes; nothing for any other text. Both
/// platforms end the body there.
std::optional<std::uint64_t> declared_length(const std::optional<std::string>& text);

/// The failure of a get that outlasted `options.deadline_seconds`.
NetworkError deadline_passed(const HttpClientOptions& options);

/// The request headers beyond the platform's own that a GET for `request` carries:
/// "Range" and "If-Range" when it asks for a range, else none.
std::vector<std::string> range_headers(const HttpRequest& request);

/// Sends a GET for `url` (already checked by parse_url) with the user agent and the
/// `extra_headers` (complete "Name: value" lines), and
/// hands the response to `handler`. `time_left`, when given, is what the deadline
/// leaves of the whole get (more than nothing): the exchange throws
/// deadline_passed(options) when it takes longer. Throws the errors listed at the
/// top, and whatever the handler throws.
void http_exchange(const Url& url, const std::string& user_agent,
                   const std::vector<std::string>& extra_headers, const HttpClientOptions& options,
                   std::optional<std::chrono::steady_clock::duration> time_left,
                   HttpExchangeHandler& handler);

}  // namespace damsul

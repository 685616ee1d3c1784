// One HTTP exchange over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/http/http_client.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

using Clock = std::chrono::steady_clock;

// The static keeps curl_global_init to one call, even across threads. A failed start is
// remembered, so every later exchange throws again.
void initialise_curl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK)
    throw UrlError("libcurl cannot start: " + std::string(curl_easy_strerror(result)));
}

// These deleters let unique_ptr free the easy handle and the header list on every exit, throws
// included.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Three digits; anything else gives 0, a status that no caller accepts.
int status_code(std::string_view digits) {
  if (digits.size() != 3) return 0;
  int status = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// throw_failure splits these codes by whether the connection was set up: before it they give
// UrlError, after it SSLError.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// Codes of the phase before the request is out: connecting. No overall time-out is
// set, so libcurl's own time-out can only be the connection's (which is the
// deadline's when that leaves less).
bool is_connection_phase_failure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

// Why a callback stopped the transfer.
enum class Stop {
  kNone,
  kBodyNotWanted,
  kBodyComplete,
  kTimedOut,
  kDeadlinePassed,
  kInterrupted,
  kHandlerFailed
};

// One libcurl easy transfer per exchange. The callbacks reach it through the pointer given with
// the *DATA options, so it must stay in place while run() performs.
class Transfer {
 public:
  Transfer(const Url& url, const std::string& user_agent,
           const std::vector<std::string>& extra_headers, const HttpClientOptions& options,
           std::optional<Clock::duration> time_left, HttpExchangeHandler& handler)
      : curl_(curl_easy_init()), handler_(handler), options_(options) {
    if (!curl_) throw UrlError("libcurl cannot create a transfer");
    // The deadline counts from this moment: libcurl gets only durations, and the callbacks compare
    // this point against the clock.
    if (time_left) deadline_ = Clock::now() + *time_left;
    configure(url, user_agent, extra_headers, time_left);
  }

  void run() {
    // Both clocks start at perform, the origin of libcurl's pre-transfer time, which idle_too_long
    // adds to started_.
    started_ = last_data_ = Clock::now();
    const CURLcode code = curl_easy_perform(curl_.get());
    // A callback's reason wins over the code. A callback that stops the transfer makes libcurl
    // report a write error or an abort, which would otherwise read as a ConnectionError.
    switch (stop_) {
      case Stop::kInterrupted:
        throw_interrupted();
      case Stop::kHandlerFailed:
        std::rethrow_exception(handler_error_);
      case Stop::kBodyNotWanted:
      case Stop::kBodyComplete:
        return;
      case Stop::kTimedOut:
        throw NetworkError("TimeoutError", "the read timed out: no data for " +
                                               std::to_string(timeout_ms() / 1000) + " s");
      case Stop::kDeadlinePassed:
        throw deadline_passed(options_);
      case Stop::kNone:
        break;
    }
    // When the connection's time-out was cut to the time left, its expiry means the deadline
    // passed, not that the connection was slow.
    if (code == CURLE_OPERATION_TIMEDOUT && connect_bound_by_deadline_) {
      throw deadline_passed(options_);
    }
    // The body ended with the connection or with the last chunk. A body short of its declared
    // length is for the caller to judge.
    if (code == CURLE_OK && head_done_) return;
    // The data ended before the blank line that closes a head.
    if (code == CURLE_OK) throw NetworkError("ConnectionError", "the response ended in its head");
    throw_failure(code);
  }

 private:
  // 60 seconds gives 60000 ms; fractions of a millisecond are dropped.
  long timeout_ms() const { return static_cast<long>(options_.timeout_seconds * 1000); }

  void configure(const Url& url, const std::string& user_agent,
                 const std::vector<std::string>& extra_headers,
                 std::optional<Clock::duration> time_left) {
    CURL* c = curl_.get();
    std::vector<std::string> headers = {"Accept-Encoding: identity", "Connection: close"};
    headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
    for (const std::string& header : headers) {
      // Appending returns the list's head: the same pointer as before, or a new list when none
      // existed. release() stops reset() from freeing that same list; on failure, headers_ still
      // owns the old one.
      curl_slist* longer = curl_slist_append(headers_.get(), header.c_str());
      if (!longer) throw UrlError("libcurl cannot add a request header");
      (void)headers_.release();  // the same list, now longer
      headers_.reset(longer);
    }
    curl_easy_setopt(c, CURLOPT_URL, url.text().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The platform-free part follows redirects itself and checks every new address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // This keeps libcurl from using signals for its time-outs, as a threaded program needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl is not told the declared length: a body that ends before it is for
    // the caller to judge, not an error here. The body ends at the declared length
    // (on_body), as WinHTTP's does; without one, at the end of the connection or of
    // its chunks.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // This keeps each body callback within kMaxBodyPiece; Exchange::body splits anything larger
    // anyway.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxBodyPiece));
    long connect_timeout_ms = timeout_ms();
    if (time_left) {
      // Rounded up, so that libcurl gives up no sooner than the deadline; 0 would
      // be libcurl's default.
      const auto left_ms =
          std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(*time_left).count());
      // With a 60000 ms time-out and 5000 ms left, 5000 becomes the connection's time-out, and its
      // expiry counts as the deadline passing.
      if (left_ms < connect_timeout_ms) {
        connect_timeout_ms = static_cast<long>(left_ms);
        connect_bound_by_deadline_ = true;
      }
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    // Without this, a proxy's CONNECT reply would reach header_line and be taken for the server's
    // head.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl writes its message into this member buffer, which lives as long as the handle.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // This turns on on_progress, which is where interruption, the deadline and idle time are
    // checked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A proxy cannot reach this computer's loopback interface.
    if (url.is_loopback()) curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (!options_.test_ca_file.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, options_.test_ca_file.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
  }

  // Returning less than size * count makes libcurl abort the transfer; run() then reads stop_.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.last_data_ = Clock::now();
    return transfer.header_line(std::string_view(data, size * count)) ? size * count : 0;
  }

  // Content-Length 100 received as 60 then 70 bytes: the 60 pass and leave 40; the second piece is
  // cut to 40, remaining_ reaches 0, and returning 0 stops the transfer. Without a usable length,
  // every byte passes.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.last_data_ = Clock::now();
    std::string_view bytes(data, size * count);
    if (transfer.remaining_)
      bytes = bytes.substr(0, std::min<std::uint64_t>(bytes.size(), *transfer.remaining_));
    // An empty slice is not passed on, so the sink's pieces stay at one byte or more.
    if (!bytes.empty() && !transfer.call_handler([&] { transfer.handler_.body(bytes); })) return 0;
    if (transfer.remaining_) {
      *transfer.remaining_ -= bytes.size();
      // Whatever follows the declared length is not the body: stop without
      // waiting for the server to close.
      if (*transfer.remaining_ == 0) {
        transfer.stop_ = Stop::kBodyComplete;
        return 0;
      }
    }
    return size * count;
  }

  // libcurl calls this while data moves and about once a second while it waits; a nonzero return
  // aborts. Interruption is checked before the deadline, and the deadline before idle time.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (transfer.stop_ != Stop::kNone) return 1;  // decided already, by a data callback
    if (interrupt_requested()) {
      transfer.stop_ = Stop::kInterrupted;
      return 1;
    }
    if (transfer.deadline_ && Clock::now() >= *transfer.deadline_) {
      transfer.stop_ = Stop::kDeadlinePassed;
      return 1;
    }
    if (transfer.idle_too_long()) {
      transfer.stop_ = Stop::kTimedOut;
      return 1;
    }
    return 0;
  }

  // After the connection is up, every wait for data counts from the last data.
  bool idle_too_long() const {
    curl_off_t connected_after_us = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_PRETRANSFER_TIME_T, &connected_after_us);
    if (connected_after_us == 0) return false;  // still connecting: libcurl's time-out
    const auto idle_since =
        std::max(last_data_, started_ + std::chrono::microseconds(connected_after_us));
    return Clock::now() - idle_since > std::chrono::milliseconds(timeout_ms());
  }

  // Runs a call of the handler inside a libcurl callback, where no exception may
  // pass: a failure is kept for run() and stops the transfer.
  template <typename Call>
  bool call_handler(Call call) {
    try {
      call();
      return true;
    } catch (...) {
      handler_error_ = std::current_exception();
      stop_ = Stop::kHandlerFailed;
      return false;
    }
  }

  // One line of a response head; false stops the transfer.
  bool header_line(std::string_view line) {
    if (head_done_) return true;  // trailers of a chunked body
    line = trimmed(line);
    if (line.starts_with("HTTP/")) {
      head_ = HttpExchangeHead{};
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        const std::string_view rest = line.substr(space + 1);
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; a line with no reason
        // leaves the reason empty.
        head_.status = status_code(rest.substr(0, 3));
        if (rest.size() > 4) head_.reason = sanitize_utf8(rest.substr(4));
      }
      return true;
    }
    if (line.empty()) {
      if (head_.status >= 100 && head_.status <= 199) return true;  // an interim response
      head_done_ = true;
      bool wanted = false;
      if (!call_handler([&] { wanted = handler_.head(head_); })) return false;
      if (!wanted) stop_ = Stop::kBodyNotWanted;
      remaining_ = declared_length(head_.content_length);
      // With Content-Length 0 the body is already complete, so the transfer stops without waiting
      // for the server to close.
      if (wanted && remaining_ == 0u) {
        stop_ = Stop::kBodyComplete;
        return false;
      }
      // This is false when the body is not wanted, which stops the transfer; run() then returns
      // quietly.
      return wanted;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    // Only the first of a repeated header counts. Content-Length and Content-Range stay raw
    // because they are parsed later.
    if (equals_ignoring_case(name, "Content-Length") && !head_.content_length) {
      head_.content_length = value;
    } else if (equals_ignoring_case(name, "Location") && !head_.location) {
      head_.location = value;
    } else if (equals_ignoring_case(name, "ETag") && !head_.etag) {
      head_.etag = sanitize_utf8(value);
    } else if (equals_ignoring_case(name, "Last-Modified") && !head_.last_modified) {
      head_.last_modified = sanitize_utf8(value);
    } else if (equals_ignoring_case(name, "Content-Range") && !head_.content_range) {
      head_.content_range = value;
    }
    return true;
  }

  // The message is libcurl's own text, or else its generic text for the code, followed by "(curl
  // error N)".
  [[noreturn]] void throw_failure(CURLcode code) const {
    const std::string detail = error_text_[0] ? error_text_ : curl_easy_strerror(code);
    const std::string message =
        sanitize_utf8(detail) + " (curl error " + std::to_string(static_cast<int>(code)) + ")";
    curl_off_t connected_after_us = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_PRETRANSFER_TIME_T, &connected_after_us);
    // A pre-transfer time of 0 means the connection never became ready: a UrlError, as the request
    // was not sent.
    if (is_tls_failure(code)) {
      if (connected_after_us == 0) throw UrlError("[SSL] " + message);
      throw NetworkError("SSLError", message);
    }
    if (is_connection_phase_failure(code)) throw UrlError(message);
    throw NetworkError("ConnectionError", message);
  }

  std::unique_ptr<CURL, CurlCleanup> curl_;
  std::unique_ptr<curl_slist, HeaderListCleanup> headers_;
  HttpExchangeHandler& handler_;
  // This is a reference, so the options must outlive the Transfer, as they do for a call of
  // http_exchange.
  const HttpClientOptions& options_;
  char error_text_[CURL_ERROR_SIZE] = {};

  HttpExchangeHead head_;
  bool head_done_ = false;
  std::optional<std::uint64_t> remaining_;  // of the declared body
  Clock::time_point started_;
  Clock::time_point last_data_;
  std::optional<Clock::time_point> deadline_;
  bool connect_bound_by_deadline_ = false;  // the connection's time-out is the deadline's
  Stop stop_ = Stop::kNone;
  // The handler's exception, rethrown by run() once libcurl has returned.
  std::exception_ptr handler_error_;
};

}  // namespace

// The Transfer is local, so its handle and header list are freed when the exchange ends or throws.
void http_exchange(const Url& url, const std::string& user_agent,
                   const std::vector<std::string>& extra_headers, const HttpClientOptions& options,
                   std::optional<Clock::duration> time_left, HttpExchangeHandler& handler) {
  initialise_curl_once();
  Transfer transfer(url, user_agent, extra_headers, options, time_left, handler);
  transfer.run();
}

}  // namespace damsul

// One HTTP exchange over WinHTTP, in its synchronous mode.
#include "common/windows/windows_api.h"
// windows.h first: winhttp.h and winsock2.h rely on its types.
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/http/http_client.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandleCleanup {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCleanup>;

bool is_tls_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// WinHTTP's own time-out code, or the socket's, which Wine passes on.
bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

// The system's message table does not hold WinHTTP's codes, so the usual ones are
// described here, with the socket codes that Wine passes on in their place.
std::string winhttp_error_text(DWORD code) {
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      text = "the operation timed out";
      break;
    case WSAECONNREFUSED:
      text = "connection refused by the server";
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      text = "the connection was reset";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved (getaddrinfo)";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "connection to the server failed";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection with the server was reset or ended";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's response could not be read";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the server's certificate was refused";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the server's certificate comes from an untrusted authority";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate names another host";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    default:
      text = is_tls_error(code) ? "TLS failed" : windows_error_text(code);
      break;
  }
  return text + " (WinHTTP error " + std::to_string(code) + ")";
}

// The request could not be sent.
[[noreturn]] void fail_sending(DWORD code) {
  const std::string text = winhttp_error_text(code);
  throw UrlError(is_tls_error(code) ? "[SSL] " + text : text);
}

// The response could not be received.
[[noreturn]] void fail_receiving(DWORD code) {
  const std::string text = winhttp_error_text(code);
  if (is_timeout(code)) throw NetworkError("TimeoutError", "the read timed out: " + text);
  if (is_tls_error(code)) throw NetworkError("SSLError", text);
  throw NetworkError("ConnectionError", text);
}

// Owns a request handle and closes it when the user interrupts or the deadline
// passes, which makes a pending synchronous WinHTTP call return at once instead of
// after its time-out. (Wine ends such a call only with its own time-out or with
// the data it waits for: hence no call's time-out is longer than the time left.)
class InterruptibleRequest {
 public:
  InterruptibleRequest(HINTERNET request, const HttpClientOptions& options,
                       std::optional<Clock::duration> time_left)
      : request_(request),
        options_(options),
        deadline_(time_left ? std::optional(Clock::now() + *time_left) : std::nullopt),
        watcher_([this] { watch(); }) {}

  ~InterruptibleRequest() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    watcher_.join();
    if (closed_ == Closed::kNo) WinHttpCloseHandle(request_);
  }

  InterruptibleRequest(const InterruptibleRequest&) = delete;
  InterruptibleRequest& operator=(const InterruptibleRequest&) = delete;

  HINTERNET get() const { return request_; }

  /// Before each call that waits: throws as throw_if_stopped does, else gives the
  /// call the time-out, or the time left when that is less.
  void limit_next_call() {
    throw_if_stopped();
    int timeout_ms = static_cast<int>(options_.timeout_seconds * 1000);
    next_call_bound_by_deadline_ = false;
    if (deadline_) {
      // Rounded up, so that WinHTTP gives up no sooner than the deadline; 0 would
      // be no time-out at all.
      const auto left_ms = std::max<long long>(
          1, std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count());
      if (left_ms < timeout_ms) {
        timeout_ms = static_cast<int>(left_ms);
        next_call_bound_by_deadline_ = true;
      }
    }
    WinHttpSetTimeouts(request_, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    // Waiting for the response's head is a read like any other (WinHTTP's own
    // default for it is 90 s).
    DWORD head_timeout = static_cast<DWORD>(timeout_ms);
    WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_timeout,
                     sizeof head_timeout);
  }

  /// After a call failed or between reads: throws Interrupted when the user asked,
  /// the deadline's TimeoutError when it has passed.
  void throw_if_stopped() {
    Closed closed = Closed::kNo;
    {
      std::lock_guard lock(mutex_);
      closed = closed_;
    }
    if (closed == Closed::kByInterruption || interrupt_requested()) throw_interrupted();
    if (closed == Closed::kByDeadline || deadline_passed_now()) throw deadline_passed(options_);
  }

  /// A call that sent the request failed with `code`.
  [[noreturn]] void sending_failed(DWORD code) {
    throw_if_stopped_by(code);
    fail_sending(code);
  }

  /// A call that received the response failed with `code`.
  [[noreturn]] void receiving_failed(DWORD code) {
    throw_if_stopped_by(code);
    fail_receiving(code);
  }

 private:
  enum class Closed { kNo, kByInterruption, kByDeadline };

  bool deadline_passed_now() const { return deadline_ && Clock::now() >= *deadline_; }

  void throw_if_stopped_by(DWORD code) {
    throw_if_stopped();
    // The call's time-out was the time left: its end is the deadline's.
    if (is_timeout(code) && next_call_bound_by_deadline_) throw deadline_passed(options_);
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      if (interrupt_requested()) return close(Closed::kByInterruption);
      const auto now = Clock::now();
      if (deadline_ && now >= *deadline_) return close(Closed::kByDeadline);
      auto wait = Clock::duration(std::chrono::milliseconds(50));
      if (deadline_) wait = std::min(wait, *deadline_ - now);
      wake_.wait_for(lock, wait);
    }
  }

  void close(Closed why) {
    WinHttpCloseHandle(request_);
    closed_ = why;
  }

  HINTERNET request_;
  const HttpClientOptions& options_;
  const std::optional<Clock::time_point> deadline_;
  bool next_call_bound_by_deadline_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  Closed closed_ = Closed::kNo;
  std::thread watcher_;
};

InternetHandle open_session(const Url& url, const std::string& user_agent) {
  const std::wstring agent = utf8_to_wide(user_agent);
  // A proxy cannot reach this computer's loopback interface.
  const DWORD access =
      url.is_loopback() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  HINTERNET session =
      WinHttpOpen(agent.c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session && access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    // Before Windows 8.1: the proxy configured for WinHTTP.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!session) fail_sending(GetLastError());
  return InternetHandle(session);
}

std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;  // not there
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return wide_to_utf8(value);
}

HttpExchangeHead read_head(InterruptibleRequest& request) {
  HttpExchangeHead head;
  DWORD status = 0;
  DWORD bytes = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    request.receiving_failed(GetLastError());
  }
  head.status = static_cast<int>(status);
  head.reason = query_header(request.get(), WINHTTP_QUERY_STATUS_TEXT).value_or("");
  head.content_length = query_header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  head.location = query_header(request.get(), WINHTTP_QUERY_LOCATION);
  head.etag = query_header(request.get(), WINHTTP_QUERY_ETAG);
  head.last_modified = query_header(request.get(), WINHTTP_QUERY_LAST_MODIFIED);
  head.content_range = query_header(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
  request.throw_if_stopped();  // a header that vanished may have been closed away
  return head;
}

// Up to the declared length, when there is one: what a server sends beyond it is
// no part of the body. Under a deadline each read takes only what has arrived, so
// that a body trickled in byte by byte is looked at between bytes (a read waits
// for its whole buffer on Wine, where closing the handle does not end it).
void read_body(InterruptibleRequest& request, HttpExchangeHandler& handler,
               std::optional<std::uint64_t> remaining, bool under_deadline) {
  std::vector<char> buffer(kMaxBodyPiece);
  while (remaining != 0u) {
    request.limit_next_call();
    DWORD wanted = static_cast<DWORD>(remaining ? std::min<std::uint64_t>(buffer.size(), *remaining)
                                                : buffer.size());
    if (under_deadline) {
      DWORD arrived = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &arrived)) {
        request.receiving_failed(GetLastError());
      }
      if (arrived == 0) return;  // the end of the body
      wanted = std::min(wanted, arrived);
    }
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), wanted, &got)) {
      request.receiving_failed(GetLastError());
    }
    if (got == 0) return;
    if (remaining) *remaining -= got;
    handler.body(std::string_view(buffer.data(), got));
  }
}

}  // namespace

void http_exchange(const Url& url, const std::string& user_agent,
                   const std::vector<std::string>& extra_headers, const HttpClientOptions& options,
                   std::optional<Clock::duration> time_left, HttpExchangeHandler& handler) {
  if (!options.test_ca_file.empty()) {
    throw UrlError("WinHTTP trusts the system's certificate store only");
  }
  const InternetHandle session = open_session(url, user_agent);
  const int timeout_ms = static_cast<int>(options.timeout_seconds * 1000);
  WinHttpSetTimeouts(session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);

  // An IPv6 literal goes to WinHTTP without its brackets.
  std::string host = url.host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  const InternetHandle connection(
      WinHttpConnect(session.get(), utf8_to_wide(host).c_str(), url.port, 0));
  if (!connection) fail_sending(GetLastError());

  HINTERNET opened = WinHttpOpenRequest(connection.get(), L"GET", utf8_to_wide(url.target).c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        url.is_https() ? WINHTTP_FLAG_SECURE : 0);
  if (!opened) fail_sending(GetLastError());
  InterruptibleRequest request(opened, options, time_left);

  // Redirects are followed one by one by the caller, which checks each address.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  WinHttpAddRequestHeaders(request.get(), L"Accept-Encoding: identity", static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  for (const std::string& header : extra_headers) {
    if (!WinHttpAddRequestHeaders(request.get(), utf8_to_wide(header).c_str(),
                                  static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      fail_sending(GetLastError());
    }
  }

  request.limit_next_call();
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0)) {
    request.sending_failed(GetLastError());
  }
  request.limit_next_call();
  if (!WinHttpReceiveResponse(request.get(), nullptr)) request.receiving_failed(GetLastError());
  const HttpExchangeHead head = read_head(request);
  if (handler.head(head)) {
    read_body(request, handler, declared_length(head.content_length), time_left.has_value());
  }
}

}  // namespace damsul

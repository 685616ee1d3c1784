// The platform-free part of the HTTP client: the address rule, redirects, the
// deadline and the declared length.
#include "common/http/http_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <locale>
#include <sstream>

#include "common/base/error.h"

namespace damsul {
namespace {

using Clock = std::chrono::steady_clock;

// This counts the redirects already followed: get throws when a redirect arrives after ten have
// been followed, so at most eleven exchanges are made.
constexpr int kMaxRedirects = 10;

// Longer deadlines are as good as none, and would not fit a clock duration.
constexpr double kLongestDeadlineSeconds = 1e9;

bool is_success(int status) { return status >= 200 && status <= 299; }

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// For status 404 with reason "Not Found" this gives "HTTP Error 404: Not Found"; an empty reason
// gives just "HTTP Error 404".
std::string status_text(const HttpExchangeHead& head) {
  std::string text = "HTTP Error " + std::to_string(head.status);
  if (!head.reason.empty()) text += ": " + head.reason;
  return text;
}

// One exchange: a 2xx response goes to the sink, in pieces the sink can take;
// any other response is only looked at.
class Exchange : public HttpExchangeHandler {
 public:
  explicit Exchange(HttpBodySink& sink) : sink_(sink) {}

  // Every head is kept so that get can read the status and Location. Only a 2xx starts the sink,
  // and false tells the platform to skip the body of any other response.
  bool head(const HttpExchangeHead& head) override {
    head_ = head;
    if (!is_success(head.status)) return false;
    sink_.begin(
        {head.status, head.content_length, head.etag, head.last_modified, head.content_range});
    return true;
  }

  // 600000 bytes reach the sink as 262144, 262144 and 75712. An empty call writes nothing, so
  // every piece is at least one byte.
  void body(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kMaxBodyPiece);
      sink_.write(piece);
      bytes.remove_prefix(piece.size());
    }
  }

  // If the platform never called head, this is a default head with status 0, which get reports as
  // an HTTP error.
  const HttpExchangeHead& response() const { return head_; }

 private:
  HttpBodySink& sink_;
  HttpExchangeHead head_;
};

// A resolved address that fails to parse is rethrown with a prefix, so the caller sees that the
// redirect, not the request, was refused.
Url redirect_target(const Url& from, const std::string& location) {
  const std::string address = resolve_location(from, location);
  Url to;
  try {
    to = parse_url(address);
  } catch (const UrlError& e) {
    throw UrlError("redirect refused, " + e.message());
  }
  // Not even to this computer: what was asked for over TLS stays under TLS.
  if (from.is_https() && !to.is_https()) {
    throw UrlError("redirect refused, from https to http: '" + address + "'");
  }
  return to;
}

class Client : public HttpClient {
 public:
  explicit Client(HttpClientOptions options) : options_(std::move(options)) {}

  // The deadline is fixed once, before the first exchange, so all redirects share it; each
  // exchange is given only what is left.
  void get(const HttpRequest& request, HttpBodySink& sink) override {
    // The request's own deadline, when it sets one, replaces the client's.
    HttpClientOptions options = options_;
    if (request.deadline_seconds > 0) options.deadline_seconds = request.deadline_seconds;
    const std::optional<Clock::time_point> deadline = deadline_from(options, Clock::now());
    Url url = parse_url(request.url);
    const std::vector<std::string> headers = range_headers(request);
    for (int redirects = 0;; ++redirects) {
      std::optional<Clock::duration> time_left;
      if (deadline) {
        time_left = *deadline - Clock::now();
        if (*time_left <= Clock::duration::zero()) throw deadline_passed(options);
      }
      // A fresh Exchange for each hop, so that no earlier head lingers and the sink is begun only
      // for the final 2xx.
      Exchange exchange(sink);
      http_exchange(url, request.user_agent, headers, options, time_left, exchange);
      const HttpExchangeHead& response = exchange.response();
      if (is_success(response.status)) return;
      if (!is_redirect(response.status)) throw HttpError(response.status, status_text(response));
      if (!response.location) {
        throw HttpError(response.status, status_text(response) + " (redirect without Location)");
      }
      if (redirects == kMaxRedirects) {
        throw HttpError(response.status, status_text(response) + " (too many redirects)");
      }
      // The range headers computed above are sent again to the new address.
      url = redirect_target(url, *response.location);
    }
  }

 private:
  // The negated test also turns NaN into no deadline. A deadline of 30 gives start + 30 s;
  // anything above 1e9 s is clamped to 1e9 s.
  static std::optional<Clock::time_point> deadline_from(const HttpClientOptions& options,
                                                        Clock::time_point start) {
    if (!(options.deadline_seconds > 0)) return std::nullopt;
    const std::chrono::duration<double> whole(
        std::min(options.deadline_seconds, kLongestDeadlineSeconds));
    return start + std::chrono::duration_cast<Clock::duration>(whole);
  }

  HttpClientOptions options_;
};

// Digits only: "", "+5" and " 5" give nothing, and a value past 2^64 - 1 fails in from_chars as
// out of range.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view text) {
  // "bytes" (any case), one or more spaces, "first-last/total"; nothing else.
  constexpr std::string_view kUnit = "bytes";
  // At least one character must follow the unit, so the front() below always has something to
  // read.
  if (text.size() <= kUnit.size()) return std::nullopt;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kUnit[i]) return std::nullopt;
  }
  text.remove_prefix(kUnit.size());
  if (text.front() != ' ') return std::nullopt;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  // Only the first dash and the first slash count: "bytes 0/10-5" is refused, and in "bytes
  // 0-1-2/5" the middle field "1-2" fails decimal.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = decimal(text.substr(0, dash));
  const auto last = decimal(text.substr(dash + 1, slash - dash - 1));
  const auto total = decimal(text.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// A range_start of 0 asks for the whole body. A range_start of 1000 with validator "x" gives
// "Range: bytes=1000-" and "If-Range: x".
std::vector<std::string> range_headers(const HttpRequest& request) {
  if (request.range_start == 0) return {};
  // A validator comes from a response header; nothing in it may end the line.
  const bool clean = std::none_of(request.if_range.begin(), request.if_range.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (request.if_range.empty() || !clean) {
    throw UrlError("a range is asked for only with a validator of one line");
  }
  return {"Range: bytes=" + std::to_string(request.range_start) + "-",
          "If-Range: " + request.if_range};
}

// "1024" gives 1024. "", " 1024", "1024 ", "-1" and values past 2^64 - 1 give nothing, since
// from_chars must consume the whole text.
std::optional<std::uint64_t> declared_length(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// 30 prints as "30" and 2.5 as "2.5", with a dot whatever the global locale; values of 1e9 or more
// skip the long long cast.
NetworkError deadline_passed(const HttpClientOptions& options) {
  const double seconds = options.deadline_seconds;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  if (seconds == std::floor(seconds) && seconds < kLongestDeadlineSeconds) {
    text << static_cast<long long>(seconds);
  } else {
    text << seconds;
  }
  return NetworkError("TimeoutError", "the request took longer than " + text.str() + " s");
}

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_unique<Client>(options);
}

HttpClient& real_http_client() {
  // This is built on first use and kept until exit; C++ runs that first construction once, even
  // across threads.
  static const std::unique_ptr<HttpClient> client = make_http_client();
  return *client;
}

}  // namespace damsul

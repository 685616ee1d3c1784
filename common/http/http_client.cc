// The platform-free part of the HTTP client: the address rule, redirects and the
// declared length.
#include "common/http/http_client.h"

#include <charconv>

#include "common/error.h"

namespace damsul {
namespace {

constexpr int kMaxRedirects = 10;

bool is_success(int status) { return status >= 200 && status <= 299; }

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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

  bool head(const HttpExchangeHead& head) override {
    head_ = head;
    if (!is_success(head.status)) return false;
    sink_.begin({head.status, head.content_length});
    return true;
  }

  void body(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kMaxBodyPiece);
      sink_.write(piece);
      bytes.remove_prefix(piece.size());
    }
  }

  const HttpExchangeHead& response() const { return head_; }

 private:
  HttpBodySink& sink_;
  HttpExchangeHead head_;
};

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

  void get(const HttpRequest& request, HttpBodySink& sink) override {
    Url url = parse_url(request.url);
    for (int redirects = 0;; ++redirects) {
      Exchange exchange(sink);
      http_exchange(url, request.user_agent, options_, exchange);
      const HttpExchangeHead& response = exchange.response();
      if (is_success(response.status)) return;
      if (!is_redirect(response.status)) throw HttpError(response.status, status_text(response));
      if (!response.location) {
        throw HttpError(response.status, status_text(response) + " (redirect without Location)");
      }
      if (redirects == kMaxRedirects) {
        throw HttpError(response.status, status_text(response) + " (too many redirects)");
      }
      url = redirect_target(url, *response.location);
    }
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::optional<std::uint64_t> declared_length(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_unique<Client>(options);
}

HttpClient& real_http_client() {
  static const std::unique_ptr<HttpClient> client = make_http_client();
  return *client;
}

}  // namespace damsul

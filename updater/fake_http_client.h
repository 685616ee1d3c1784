// An HTTP client for the updater's tests that answers from memory: a body with
// its Content-Length, or one failure.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "common/http/http_client.h"

namespace updater::testing {

class FakeHttpClient : public damsul::HttpClient {
 public:
  /// The body of every answer.
  std::string body;
  /// When set, every request fails with it instead.
  std::exception_ptr failure;
  /// The addresses asked for, in order.
  std::vector<std::string> requests;

  void get(const damsul::HttpRequest& request, damsul::HttpBodySink& sink) override {
    requests.push_back(request.url);
    if (failure) std::rethrow_exception(failure);
    sink.begin({200, std::to_string(body.size())});
    for (std::size_t at = 0; at < body.size(); at += damsul::kMaxBodyPiece) {
      sink.write(std::string_view(body).substr(at, damsul::kMaxBodyPiece));
    }
  }
};

}  // namespace updater::testing

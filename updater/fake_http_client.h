// An HTTP client for the updater's tests that answers from memory: a body with
// its Content-Length, or one failure.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "common/http/http_client.h"

namespace updater::testing {

class FakeHttpClient : public damsul::HttpClient {
 public:
  /// The body of every answer, but for the addresses in `bodies`.
  std::string body;
  /// The bodies of chosen addresses; an empty one answers 404.
  std::map<std::string, std::string> bodies;
  /// When set, every request fails with it instead.
  std::exception_ptr failure;
  /// The addresses asked for, in order.
  std::vector<std::string> requests;

  void get(const damsul::HttpRequest& request, damsul::HttpBodySink& sink) override {
    requests.push_back(request.url);
    if (failure) std::rethrow_exception(failure);
    const auto chosen = bodies.find(request.url);
    const std::string& answer = chosen == bodies.end() ? body : chosen->second;
    if (chosen != bodies.end() && answer.empty()) {
      throw damsul::HttpError(404, "HTTP Error 404: Not Found");
    }
    sink.begin({200, std::to_string(answer.size())});
    for (std::size_t at = 0; at < answer.size(); at += damsul::kMaxBodyPiece) {
      sink.write(std::string_view(answer).substr(at, damsul::kMaxBodyPiece));
    }
  }
};

}  // namespace updater::testing

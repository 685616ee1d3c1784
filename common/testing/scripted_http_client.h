// An HTTP client for tests that answers each address from a script: what a
// hostile or broken server sends (any length, endless, in pieces, slowly).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/http/http_client.h"

namespace damsul::testing {

struct ScriptedAnswer {
  std::string body = {};
  bool declare_length = true;
  std::optional<std::string> declared = {};  // a Content-Length other than the body's
  std::size_t piece = kMaxBodyPiece;
  /// Sent again and again after the body, without end (the sink must stop it).
  bool endless = false;
  /// Seconds a clock (the client's, when it has one) moves on before each piece.
  double seconds_per_piece = 0;
};

class ScriptedHttpClient : public HttpClient {
 public:
  /// `clock`: moved on by each answer's seconds_per_piece, when given.
  explicit ScriptedHttpClient(double* clock = nullptr) : clock_(clock) {}

  void get(const HttpRequest& request, HttpBodySink& sink) override {
    requests.push_back(request);
    const auto found = answers.find(request.url);
    if (found == answers.end()) throw HttpError(404, "HTTP Error 404: Not Found");
    const ScriptedAnswer& a = found->second;
    std::optional<std::string> length;
    if (a.declare_length) length = a.declared ? *a.declared : std::to_string(a.body.size());
    sink.begin({200, length});
    do {
      for (std::size_t at = 0; at < a.body.size(); at += a.piece) {
        if (clock_) *clock_ += a.seconds_per_piece;
        sink.write(std::string_view(a.body).substr(at, a.piece));
      }
    } while (a.endless);
  }

  std::map<std::string, ScriptedAnswer> answers;
  std::vector<HttpRequest> requests;

 private:
  double* clock_;
};

}  // namespace damsul::testing

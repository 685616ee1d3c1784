#include "common/crypto/published_signature.h"

#include "common/crypto/signature.h"

namespace damsul {
namespace {

// A signature's text is about a hundred bytes; a larger body is no signature.
constexpr std::size_t kMostSignatureBytes = 4096;
// A hundred bytes take no time: a signature trickled in is refused.
constexpr double kSignatureDeadline = 30;

class SignatureSink : public HttpBodySink {
 public:
  void begin(const HttpResponseHead&) override {}
  void write(std::string_view piece) override {
    if (piece.size() > kMostSignatureBytes - text.size()) {
      throw SignatureError(SignatureFault::kTooLarge);
    }
    text += piece;
  }
  std::string text;
};

}  // namespace

std::string signature_url(std::string_view archive_url) {
  // The path starts after the authority; an address without a path gets "/.sig"
  // there, never a suffix on its host name.
  const std::size_t scheme_end = archive_url.find("://");
  const std::size_t authority =
      scheme_end == std::string_view::npos ? 0 : scheme_end + std::string_view("://").size();
  const std::size_t path_start = archive_url.find_first_of("/?#", authority);
  const bool has_path = path_start != std::string_view::npos && archive_url[path_start] == '/';
  const std::size_t path_end = has_path ? archive_url.find_first_of("?#", path_start) : path_start;
  std::string url(archive_url.substr(0, path_end));
  url += has_path ? ".sig" : "/.sig";
  if (path_end != std::string_view::npos) url += archive_url.substr(path_end);
  return url;
}

void check_published_signature(HttpClient& client, const HttpRequest& archive, const UpdateKey& key,
                               const Sha256Digest& digest) {
  SignatureSink sink;
  try {
    client.get({signature_url(archive.url), archive.user_agent, kSignatureDeadline}, sink);
  } catch (const SignatureError&) {
    throw;
  } catch (const Error& e) {
    throw SignatureError(SignatureFault::kNotFetched, e.kind() + ": " + e.message());
  }
  check_signature(key, digest, sink.text);
}

}  // namespace damsul

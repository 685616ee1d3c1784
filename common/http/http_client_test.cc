// The HTTP client against a loopback server of the tests' own (natively libcurl,
// under Wine WinHTTP).
#include "common/http/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/http/http_test_server.h"

namespace damsul {
namespace {

using testing::HttpTestServer;

#ifdef _WIN32
constexpr bool kWinHttp = true;
#else
constexpr bool kWinHttp = false;
#endif

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Keeps what the client delivers, and how.
class RecordingSink : public HttpBodySink {
 public:
  void begin(const HttpResponseHead& head) override {
    ++begins;
    status = head.status;
    content_length = head.content_length;
    etag = head.etag;
    last_modified = head.last_modified;
    content_range = head.content_range;
  }
  void write(std::string_view piece) override {
    EXPECT_EQ(begins, 1);
    largest_piece = std::max(largest_piece, piece.size());
    body += piece;
  }

  int begins = 0;
  int status = 0;
  std::optional<std::string> content_length;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_range;
  std::string body;
  std::size_t largest_piece = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() { server.serve("patch.zip", payload); }
  ~HttpClientTest() override { clear_interrupt(); }

  /// The failure of a GET that must fail.
  template <typename E>
  E failure_of(const std::string& url) {
    return failure_of<E>(*client, {url, "DamsulTest"});
  }
  template <typename E>
  E failure_of(HttpClient& by, const HttpRequest& request) {
    RecordingSink sink;
    try {
      by.get(request, sink);
    } catch (const E& e) {
      return e;
    }
    ADD_FAILURE() << "no " << typeid(E).name() << " for " << request.url;
    return E("", "");
  }

  const std::string payload = random_bytes(1200 * 1000);
  HttpTestServer server;
  std::unique_ptr<HttpClient> client = make_http_client({.timeout_seconds = 1});
};

TEST_F(HttpClientTest, BodyArrivesWhole_InBoundedPieces_WhateverItsFraming) {
  const std::string size = std::to_string(payload.size());
  const struct {
    std::string path;
    std::optional<std::string> content_length;
  } cases[] = {
      {"/file/patch.zip", size},
      {"/chunked/patch.zip", std::nullopt},
      {"/close/patch.zip", std::nullopt},
      {"/length/%2B" + size + "/patch.zip", "+" + size},
      // Slower than the time-out in all, but never silent for that long.
      {"/slow/6/400/patch.zip", size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink;
    client->get({server.url(c.path), "DamsulTest"}, sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.content_length, c.content_length);
    EXPECT_TRUE(sink.body == payload) << sink.body.size() << " bytes";
    EXPECT_LE(sink.largest_piece, kMaxBodyPiece);
  }
}

TEST_F(HttpClientTest, LengthThatIsNoNumberIsPassedOnAsText) {
  RecordingSink sink;
  client->get({server.url("/length/abc/patch.zip"), "DamsulTest"}, sink);
  EXPECT_EQ(sink.content_length, "abc");
  if (!kWinHttp) {
    EXPECT_TRUE(sink.body == payload) << sink.body.size() << " bytes";
  }
}

// What follows the declared length is no part of the body, and a server that
// keeps the connection open after it makes no time-out: both builds alike.
TEST_F(HttpClientTest, BodyEndsAtItsDeclaredLength) {
  const struct {
    std::string path;
    std::string body;
  } cases[] = {
      {"/length/1000/patch.zip", payload.substr(0, 1000)},
      {"/length/0/patch.zip", ""},
      {"/linger/patch.zip", payload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink;
    client->get({server.url(c.path), "DamsulTest"}, sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_TRUE(sink.body == c.body) << sink.body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, BodyCutShortOfItsLengthEndsWithoutAnError) {
  RecordingSink sink;
  client->get({server.url("/cut/patch.zip"), "DamsulTest"}, sink);
  EXPECT_EQ(sink.content_length, std::to_string(payload.size()));
  EXPECT_TRUE(sink.body == payload.substr(0, payload.size() / 2)) << sink.body.size() << " bytes";
}

// A chunked body whose terminating chunk never comes is cut short, whether the
// connection ends right after a chunk or within one: libcurl says so. Wine's
// WinHTTP ends it as it ends a whole body (the reads give 0 bytes, no error, no
// last error), so under Wine nothing tells the two apart and the caller's checks
// of the size, digest or signature catch it (DownloadTest,
// UpdateCheckCasesTest.DownloadsAndWhatTheyLeave). WinHTTP on Windows reports the
// connection's end (ERROR_WINHTTP_CONNECTION_ERROR), which is a ConnectionError.
TEST_F(HttpClientTest, ChunkedBodyWithoutItsLastChunkIsCut) {
  const struct {
    const char* where;
    std::size_t sent;
  } cases[] = {
      {"edge", payload.size() / 2},
      {"inside", payload.size() / 2 + (payload.size() - payload.size() / 2) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    RecordingSink sink;
    try {
      client->get({server.url(std::string("/chunked-cut/") + c.where + "/patch.zip"), "DamsulTest"},
                  sink);
      EXPECT_TRUE(kWinHttp) << "the cut body was passed on as whole";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), "ConnectionError") << e.message();
    }
    EXPECT_LE(sink.body.size(), c.sent);
    EXPECT_TRUE(sink.body == payload.substr(0, sink.body.size()));
  }
}

TEST_F(HttpClientTest, RequestNamesItsAgentAndRefusesContentCodings) {
  RecordingSink sink;
  client->get({server.url("/headers"), "DamsulTest"}, sink);
  EXPECT_NE(sink.body.find("GET /headers HTTP/1.1\r\n"), std::string::npos) << sink.body;
  EXPECT_NE(sink.body.find("User-Agent: DamsulTest\n"), std::string::npos) << sink.body;
  EXPECT_NE(sink.body.find("Accept-Encoding: identity\n"), std::string::npos) << sink.body;
}

// A request for the rest of a body carries Range and If-Range, to every address
// of its redirects; without a range, neither.
TEST_F(HttpClientTest, ARangeIsAskedForWithItsValidatorAlsoAfterARedirect) {
  HttpRequest request{server.url("/headers"), "DamsulTest"};
  request.range_start = 600000;
  request.if_range = "\"v1\"";
  for (const std::string& url : {server.url("/headers"), server.url("/redirect/302?to=/headers")}) {
    SCOPED_TRACE(url);
    request.url = url;
    RecordingSink sink;
    client->get(request, sink);
    EXPECT_NE(sink.body.find("Range: bytes=600000-\n"), std::string::npos) << sink.body;
    EXPECT_NE(sink.body.find("If-Range: \"v1\"\n"), std::string::npos) << sink.body;
  }
  RecordingSink plain;
  client->get({server.url("/headers"), "DamsulTest"}, plain);
  EXPECT_EQ(plain.body.find("Range"), std::string::npos) << plain.body;
}

TEST_F(HttpClientTest, ARangeWithoutAValidatorOfOneLineIsNeverSent) {
  for (const std::string& validator : {std::string(), std::string("\"v1\"\r\nX-Evil: 1")}) {
    HttpRequest request{server.url("/headers"), "DamsulTest"};
    request.range_start = 10;
    request.if_range = validator;
    const NetworkError e = failure_of<NetworkError>(*client, request);
    EXPECT_EQ(e.kind(), "URLError");
    EXPECT_EQ(e.message(), "a range is asked for only with a validator of one line");
  }
  EXPECT_TRUE(server.requests().empty());
}

// The validators and the range reach the sink as the server sent them; a 206 is
// a success like a 200, a 416 an HTTPError.
TEST_F(HttpClientTest, ValidatorsAndRangesReachTheSink) {
  RecordingSink whole;
  client->get({server.url("/ranges/honour/-/patch.zip"), "DamsulTest"}, whole);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.etag, "\"v1\"");
  EXPECT_EQ(whole.last_modified, "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(whole.content_range, std::nullopt);
  EXPECT_TRUE(whole.body == payload);

  HttpRequest rest{server.url("/ranges/honour/-/patch.zip"), "DamsulTest"};
  rest.range_start = 1000000;
  rest.if_range = "\"v1\"";
  RecordingSink part;
  client->get(rest, part);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_range, "bytes 1000000-1199999/1200000");
  EXPECT_EQ(part.content_length, "200000");
  EXPECT_TRUE(part.body == payload.substr(1000000));

  rest.url = server.url("/ranges/416/-/patch.zip");
  RecordingSink refused;
  try {
    client->get(rest, refused);
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 416);
  }
  EXPECT_EQ(refused.begins, 0);
}

TEST(ContentRangeTest, OnlyACompleteByteRangeOfAKnownTotal) {
  const struct {
    const char* text;
    std::optional<ContentRange> range;
  } cases[] = {
      {"bytes 600000-999999/1000000", ContentRange{600000, 999999, 1000000}},
      {"Bytes  0-0/1", ContentRange{0, 0, 1}},
      {"bytes 600000-999999/*", std::nullopt},
      {"bytes */1000000", std::nullopt},
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes 0-9/1 0", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes0-9/10", std::nullopt},
      {"bytes 0-9/99999999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_content_range(c.text), c.range);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedToTheBody) {
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(code);
    for (const std::string& to : {server.url("/file/patch.zip"), std::string("/file/patch.zip"),
                                  std::string("../file/patch.zip")}) {
      SCOPED_TRACE(to);
      RecordingSink sink;
      client->get({server.url(std::string("/redirect/") + code + "?to=" + to), "DamsulTest"}, sink);
      EXPECT_EQ(sink.begins, 1);
      EXPECT_TRUE(sink.body == payload);
    }
  }
}

TEST_F(HttpClientTest, FailuresCarryTheirKindAndCause) {
  const struct {
    std::string url;
    const char* kind;
    const char* message;
  } cases[] = {
      {server.url("/status/404"), "HTTPError", "HTTP Error 404: Not Found"},
      {server.url("/status/500"), "HTTPError", "HTTP Error 500: Internal Server Error"},
      {server.url("/status/304"), "HTTPError", "HTTP Error 304"},
      {server.url("/status/302"), "HTTPError", "redirect without Location"},
      // An empty Location names the same address again.
      {server.url("/redirect/302?to="), "HTTPError", "too many redirects"},
      {server.url("/redirect/301?to=http://example.com/patch.zip"), "URLError",
       "redirect refused, plain http is only for this computer"},
      {server.url("/redirect/301?to=ftp://127.0.0.1/patch.zip"), "URLError",
       "redirect refused, unknown url type"},
      {"http://example.com/patch.zip", "URLError", "plain http is only for this computer"},
      {"", "URLError", "no address given"},
      {"http://127.0.0.1:1/patch.zip", "URLError", ""},
      {server.url("/hang"), "TimeoutError", "timed out"},
      {server.url("/stall/patch.zip"), "TimeoutError", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const NetworkError e = failure_of<NetworkError>(c.url);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
  }
}

TEST_F(HttpClientTest, InterruptionEndsAWaitForData) {
  // A time-out would end the wait too, as TimeoutError. (Under Wine a pending
  // WinHTTP call ends only then, though the interruption is what comes out.)
  const auto slow_client = make_http_client({.timeout_seconds = 5});
  // A request to end (SIGTERM, a closed console) interrupts the same way, and the
  // end flag outlives it: nobody is left to read what the program would show.
  for (const bool ending : {false, true}) {
    for (const char* path : {"/hang", "/stall/patch.zip"}) {
      SCOPED_TRACE(std::string(path) + (ending ? ", asked to end" : ", Ctrl+C"));
      std::thread user([ending] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ending ? request_end() : request_interrupt();
      });
      RecordingSink sink;
      EXPECT_THROW(slow_client->get({server.url(path), "DamsulTest"}, sink), Interrupted);
      user.join();
      EXPECT_FALSE(interrupt_requested());
      EXPECT_EQ(end_requested(), ending);
      clear_interrupt();
    }
  }
}

// The deadline bounds the whole get, whatever keeps it busy: a trickle, which never
// falls silent for the idle time-out, a chain of quick redirects, a silent server.
TEST_F(HttpClientTest, DeadlineEndsTheWholeGet) {
  const std::string small = random_bytes(40);  // 4 s at one byte every 100 ms
  server.serve("small.bin", small);
  const auto bounded = make_http_client({.timeout_seconds = 5, .deadline_seconds = 1});
  const struct {
    const char* path;
    bool head_arrives;
  } cases[] = {
      // 19 bytes of head, 1.9 s. (Wine ends a pending wait for the head only at its
      // end, which then finds the request closed.)
      {"/trickle-head/100/small.bin", false},
      {"/slow/40/100/small.bin", true},
      // 1.8 s in all, 0.3 s a hop.
      {"/hops/5/300/small.bin", false},
      {"/hang", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink;
    try {
      bounded->get({server.url(c.path), "DamsulTest"}, sink);
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), "TimeoutError");
      EXPECT_EQ(e.message(), "the request took longer than 1 s");
    }
    EXPECT_EQ(sink.begins, c.head_arrives ? 1 : 0);
    EXPECT_LT(sink.body.size(), small.size());
  }
  const std::vector<std::string> asked = server.requests();
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "/hops/0/300/small.bin"), asked.end())
      << "the chain was followed to its end";
}

TEST_F(HttpClientTest, DeadlineLeavesAQuickGetWhole) {
  const auto bounded = make_http_client({.timeout_seconds = 5, .deadline_seconds = 1});
  for (const char* path : {"/file/patch.zip", "/chunked/patch.zip", "/close/patch.zip",
                           "/redirect/302?to=/redirect/307%3Fto%3D/file/patch.zip"}) {
    SCOPED_TRACE(path);
    RecordingSink sink;
    bounded->get({server.url(path), "DamsulTest"}, sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_TRUE(sink.body == payload) << sink.body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, RequestWhoseTimeIsUsedUpIsNeverSent) {
  const auto spent = make_http_client({.deadline_seconds = 1e-9});
  const NetworkError e =
      failure_of<NetworkError>(*spent, {server.url("/file/patch.zip"), "DamsulTest"});
  EXPECT_EQ(e.kind(), "TimeoutError");
  EXPECT_EQ(e.message(), "the request took longer than 1e-09 s");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RequestsOwnDeadlineReplacesTheClients) {
  const auto spent = make_http_client({.timeout_seconds = 5, .deadline_seconds = 1e-9});
  RecordingSink sink;
  spent->get({server.url("/file/patch.zip"), "DamsulTest", 5}, sink);
  EXPECT_TRUE(sink.body == payload) << sink.body.size() << " bytes";

  const auto unbounded = make_http_client({.timeout_seconds = 5});
  const NetworkError e =
      failure_of<NetworkError>(*unbounded, {server.url("/hang"), "DamsulTest", 1});
  EXPECT_EQ(e.kind(), "TimeoutError");
  EXPECT_EQ(e.message(), "the request took longer than 1 s");
}

TEST_F(HttpClientTest, SinkFailurePassesThroughUnchanged) {
  class FailingSink : public HttpBodySink {
   public:
    void begin(const HttpResponseHead&) override {}
    void write(std::string_view) override { throw OsError::with_message(28, "disk full"); }
  } sink;
  try {
    client->get({server.url("/file/patch.zip"), "DamsulTest"}, sink);
    ADD_FAILURE() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.message(), "disk full");
  }
}

// The Windows client trusts the system's store alone: under Wine the trusted CA is
// the one the test runner put there (HttpTestServer::Scheme::kTrustedHttps).
TEST(HttpsClientTest, CertificateOfTheTrustedTestCaIsAcceptedAndNoOtherIs) {
  HttpTestServer https(HttpTestServer::Scheme::kHttps);
  https.serve("patch.zip", "archive bytes");
  RecordingSink refused_sink;
  try {
    make_http_client()->get({https.url("/file/patch.zip"), "DamsulTest"}, refused_sink);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const UrlError& e) {
    EXPECT_NE(e.message().find("[SSL]"), std::string::npos) << e.message();
  }
  EXPECT_EQ(refused_sink.begins, 0);
  if (const auto missing = testing::trusted_https_missing()) GTEST_SKIP() << *missing;

  HttpTestServer trusted(HttpTestServer::Scheme::kTrustedHttps);
  trusted.serve("patch.zip", "archive bytes");
  const auto trusting = testing::trusting_client(trusted);
  RecordingSink sink;
  trusting->get({trusted.url("/file/patch.zip"), "DamsulTest"}, sink);
  EXPECT_EQ(sink.body, "archive bytes");

  // Also by name: the certificate names localhost too.
  const std::string origin = trusted.url("");
  const std::string by_name = "https://localhost" + origin.substr(origin.rfind(':'));
  RecordingSink named_sink;
  trusting->get({by_name + "/file/patch.zip", "DamsulTest"}, named_sink);
  EXPECT_EQ(named_sink.body, "archive bytes");

  // Trusting one CA is trusting no other.
  RecordingSink other_sink;
  try {
    trusting->get({https.url("/file/patch.zip"), "DamsulTest"}, other_sink);
    ADD_FAILURE() << "a certificate of another CA was accepted";
  } catch (const UrlError& e) {
    EXPECT_NE(e.message().find("[SSL]"), std::string::npos) << e.message();
  }
}

TEST(HttpsClientTest, RedirectFromHttpsNeverLeadsToHttp) {
  if (const auto missing = testing::trusted_https_missing()) GTEST_SKIP() << *missing;
  HttpTestServer https(HttpTestServer::Scheme::kTrustedHttps);
  HttpTestServer http;
  http.serve("patch.zip", "archive bytes");
  https.serve("patch.zip", "archive bytes");
  const auto trusting = testing::trusting_client(https);

  RecordingSink sink;
  try {
    trusting->get({https.url("/redirect/302?to=" + http.url("/file/patch.zip")), "DamsulTest"},
                  sink);
    ADD_FAILURE() << "followed to http";
  } catch (const UrlError& e) {
    EXPECT_NE(e.message().find("redirect refused"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(http.requests().empty());

  // The other way round is fine: http on loopback to https.
  RecordingSink upgraded;
  trusting->get({http.url("/redirect/302?to=" + https.url("/file/patch.zip")), "DamsulTest"},
                upgraded);
  EXPECT_EQ(upgraded.body, "archive bytes");
}

}  // namespace
}  // namespace damsul

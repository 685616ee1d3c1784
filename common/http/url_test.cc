#include "common/http/url.h"

#include <gtest/gtest.h>

#include "common/base/error.h"

namespace damsul {
namespace {

TEST(UrlTest, AcceptedAddressesAndWhatGoesOnTheWire) {
  const struct {
    const char* text;
    const char* host;
    int port;
    const char* target;
    const char* wire;
  } cases[] = {
      {"https://example.com/p/patch.zip", "example.com", 443, "/p/patch.zip",
       "https://example.com/p/patch.zip"},
      {"HTTPS://Example.COM", "example.com", 443, "/", "https://example.com/"},
      {"https://example.com:8443/a?b=1&c=%20#part", "example.com", 8443, "/a?b=1&c=%20",
       "https://example.com:8443/a?b=1&c=%20"},
      {"https://example.com?x=1", "example.com", 443, "/?x=1", "https://example.com/?x=1"},
      {"https://example.com:/a", "example.com", 443, "/a", "https://example.com/a"},
      {"http://127.0.0.1:8502/patch.zip", "127.0.0.1", 8502, "/patch.zip",
       "http://127.0.0.1:8502/patch.zip"},
      {"http://127.255.0.9/", "127.255.0.9", 80, "/", "http://127.255.0.9/"},
      {"http://LocalHost:80/x", "localhost", 80, "/x", "http://localhost/x"},
      {"http://[::1]:9000/x", "[::1]", 9000, "/x", "http://[::1]:9000/x"},
      {"https://[2001:db8::1]/x", "[2001:db8::1]", 443, "/x", "https://[2001:db8::1]/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url = parse_url(c.text);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.text(), c.wire);
  }
}

TEST(UrlTest, RefusedAddressesAreUrlErrorsNamingTheCause) {
  const struct {
    const char* text;
    const char* cause;
  } cases[] = {
      {"", "no address given"},
      {"patch.zip", "unknown url type"},
      {"ftp://example.com/patch.zip", "unknown url type"},
      {"file:///etc/passwd", "unknown url type"},
      // Plain http only to this computer, whatever the host's name looks like.
      {"http://example.com/patch.zip", "plain http is only for this computer"},
      {"http://10.0.0.1/patch.zip", "plain http is only for this computer"},
      {"http://127.0.0.1.example.com/", "plain http is only for this computer"},
      {"http://localhost.example.com/", "plain http is only for this computer"},
      {"http://127.0.0.256/", "plain http is only for this computer"},
      {"http://127.1/", "plain http is only for this computer"},
      {"http://[::2]/", "plain http is only for this computer"},
      // Forms that parsers read differently.
      {"http://127.0.0.1@example.com/", "user names and passwords"},
      {"https://user:secret@example.com/", "user names and passwords"},
      {"http://127.0.0.1\\@example.com/", "invalid character"},
      {"https://example.com/a b", "invalid character"},
      {" https://example.com/", "invalid character"},
      {"https://example.com/\r\nX-Injected: 1", "invalid character"},
      {"https://ex\xC3\xA4mple.com/", "invalid character"},
      {"https:///patch.zip", "no valid host"},
      {"https://[::1/", "no valid host"},
      {"https://[::1]x/", "no valid host"},
      {"https://exa%6dple.com/", "no valid host"},
      {"https://example.com:0/", "invalid port"},
      {"https://example.com:65536/", "invalid port"},
      {"https://example.com:80a/", "invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_url(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const UrlError& e) {
      EXPECT_EQ(e.kind(), "URLError");
      EXPECT_NE(e.message().find(c.cause), std::string::npos) << e.message();
    }
  }
}

TEST(UrlTest, LocationIsResolvedAgainstTheAddressThatAnswered) {
  const Url base = parse_url("https://example.com:8443/a/b/c?q=1");
  const struct {
    const char* location;
    const char* resolved;
  } cases[] = {
      {"https://cdn.example.net/p.zip", "https://cdn.example.net/p.zip"},
      {"http://example.com/p.zip", "http://example.com/p.zip"},  // refused by parse_url later
      {"//cdn.example.net/p.zip", "https://cdn.example.net/p.zip"},
      {"/p.zip?v=2", "https://example.com:8443/p.zip?v=2"},
      {"/x/./y/../z", "https://example.com:8443/x/z"},
      {"p.zip", "https://example.com:8443/a/b/p.zip"},
      {"../p.zip", "https://example.com:8443/a/p.zip"},
      {"../../../../p.zip", "https://example.com:8443/p.zip"},
      {"./", "https://example.com:8443/a/b/"},
      {"..", "https://example.com:8443/a/"},
      {"?v=2", "https://example.com:8443/a/b/c?v=2"},
      {"", "https://example.com:8443/a/b/c?q=1"},
      {"p.zip#frag", "https://example.com:8443/a/b/p.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(resolve_location(base, c.location), c.resolved);
  }
  EXPECT_THROW(resolve_location(base, "/a b"), UrlError);
}

}  // namespace
}  // namespace damsul

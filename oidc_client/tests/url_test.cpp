#include "oidc_client/url.hpp"

#include <gtest/gtest.h>

namespace oidc_client::url {
namespace {

struct Case {
  const char* input;
  const char* error;  // nullptr: parses
  const char* host = nullptr;
  int port = -1;
};

TEST(Url, AbsoluteUrlsAndTheirFailures) {
  const Case cases[] = {
      {"http://example.com/token", nullptr, "example.com"},
      {"HTTPS://Example.COM:8443/x?y#z", nullptr, "example.com", 8443},
      {"https://example.com:443/", nullptr, "example.com"},
      {"http://user:pw@host:/p", nullptr, "host"},
      {"  http://h\t/p\n ", nullptr, "h"},
      {"http:host", nullptr, "host"},
      {"http://0x7f.1/", nullptr, "127.0.0.1"},
      {"http://[::1]:8080/", nullptr, "[::1]", 8080},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "[1:2:3:4:5:6:1.2.3.4]"},
      {"mailto:someone@example.com", nullptr},
      {"localhost:8080", nullptr},  // scheme "localhost", an opaque path
      {"foo://", nullptr, ""},
      {"file:///etc/x", nullptr, ""},
      {"", "relative URL without a base"},
      {"/path/only", "relative URL without a base"},
      {"example.com/token", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"http://user@/", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://08/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"foo://a b/", "invalid domain character"},
      // A domain's bytes, percent-decoded, must be UTF-8; code points that international names
      // ignore are dropped, and a domain of nothing else is empty.
      {"http:%8b", "invalid international domain name"},
      {"http://%8b/", "invalid international domain name"},
      {"http://%ff%fe.example/", "invalid international domain name"},
      {"http://a\xEF\xBF\xBD/", "invalid international domain name"},
      {"http://\xC2\xAD/", "empty host"},
      {"http://%C2%AD/", "empty host"},
      {"http://\xE2\x80\x8B\xEF\xBB\xBF\xE2\x81\xA4/", "empty host"},
      {"http://ex\xC2\xAD" "am%C2%ADple.COM/", nullptr, "example.com"},
      {"http://%C3%A9t\xC3\xA9.example/", nullptr, "\xC3\xA9t\xC3\xA9.example"},
      {"http://\xC2\xAD%3C/", "invalid domain character"},
      {"http://\xC2\xAD" "1.2.3.4/", nullptr, "1.2.3.4"},
      {"foo://%ff/", nullptr, "%ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse(c.input);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.host) {
      ASSERT_TRUE(r->host.has_value());
      EXPECT_EQ(*r->host, c.host);
    }
    if (c.port >= 0) EXPECT_EQ(r->port, c.port);
    else EXPECT_FALSE(r->port.has_value());
  }
}

TEST(Url, SchemeIsLowerCased) {
  auto r = parse("HtTp://x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->scheme, "http");
}

// What the masking of shown URLs asks of the parser: whether the authority holds user information
// (an "@", even with nothing before it) and whether it ends in a ":" with no port.
TEST(Url, UserinfoAndEmptyPort) {
  struct Fields {
    const char* input;
    bool userinfo;
    bool empty_port;
  };
  for (const Fields& c : std::initializer_list<Fields>{
           {"http://user:pw@host:/p", true, true},
           {"http://@host/a:b@c", true, false},
           {"http://svc:#pw@host:3128", false, true},
           {"http://CORP\\svc:pa#ss@proxy:3128", false, false},
           {"http://127.0.0.1:9/a@b", false, false},
           {"foo://svc:/pw@host", false, true},
           {"host:8080/path@x", false, false},
       }) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r->userinfo, c.userinfo) << c.input;
    EXPECT_EQ(r->empty_port, c.empty_port) << c.input;
  }
}

}  // namespace
}  // namespace oidc_client::url

// Parsing URLs without a base, their serialised form, and hiding passwords.
#include "voram_engine/url.hpp"

#include <gtest/gtest.h>

namespace voram_engine::url {
namespace {

struct Case {
  const char* input;
  const char* href;  // null: parsing fails with `error`
  const char* error;
};

TEST(Url, ParsesAndSerialises) {
  const Case cases[] = {
      {"http://Example.COM:80/a/./b/../c?q=1 2#f g", "http://example.com/a/c?q=1%202#f%20g", nullptr},
      {"https://engine.example:8443/", "https://engine.example:8443/", nullptr},
      {"  https://h\t.example/\n  ", "https://h.example/", nullptr},
      {"HTTP:\\\\host\\x\\y", "http://host/x/y", nullptr},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/", nullptr},
      {"http://127.1:8080", "http://127.0.0.1:8080/", nullptr},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]:9/", "http://[::1]:9/", nullptr},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", nullptr},
      {"http://bücher.example/", "http://xn--bcher-kva.example/", nullptr},
      {"http://h/%2e%2E/a/%2e", "http://h/a/", nullptr},
      {"localhost:8080", "localhost:8080", nullptr},
      {"mailto:x@y", "mailto:x@y", nullptr},
      {"foo://host/p?q", "foo://host/p?q", nullptr},
      {"file:///tmp/x", "file:///tmp/x", nullptr},
      {"", nullptr, "relative URL without a base"},
      {"/api", nullptr, "relative URL without a base"},
      {"1http://x", nullptr, "relative URL without a base"},
      {"http://", nullptr, "empty host"},
      {"https://:443", nullptr, "empty host"},
      {"http://u@/", nullptr, "empty host"},
      {"http://host:99999/", nullptr, "invalid port number"},
      {"http://host:8a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse(c.input);
    if (c.href != nullptr) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->href(), c.href);
    } else {
      ASSERT_FALSE(parsed.ok()) << parsed->href();
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(Url, Parts) {
  auto u = parse("https://a:b@Host.example:444/p?x#y");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "a");
  EXPECT_EQ(u->password, "b");
  EXPECT_EQ(u->host, "host.example");
  EXPECT_EQ(u->port, 444);
  EXPECT_EQ(u->path, "/p");
  EXPECT_EQ(u->query, "x");
  EXPECT_EQ(u->fragment, "y");
  EXPECT_TRUE(u->is_special());
  auto opaque = parse("engine.local:8080");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->scheme, "engine.local");
  EXPECT_FALSE(opaque->host.has_value());
}

TEST(Url, RedactsPasswords) {
  EXPECT_EQ(redact_password("https://user:s3cret@host:1/api?x=@y"), "https://user:***@host:1/api?x=@y");
  EXPECT_EQ(redact_password("https://user@host/a:b@c"), "https://user@host/a:b@c");
  EXPECT_EQ(redact_password("https://host/path"), "https://host/path");
  EXPECT_EQ(redact_password("not a url"), "not a url");
}

}  // namespace
}  // namespace voram_engine::url

// Passwords of URLs masked in the texts that may show them.
#include "oidc_client/redact.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace oidc_client {
namespace {

TEST(Redact, PasswordsInsideFreeTexts) {
  EXPECT_EQ(redact_passwords_in("Unsupported proxy scheme for 'bogus://user:pw@127.0.0.1:1'"),
            "Unsupported proxy scheme for 'bogus://user:***@127.0.0.1:1'");
  EXPECT_EQ(redact_passwords_in("a http://u:p@h/x and https://v:q@k?y, then http://w@m"),
            "a http://u:***@h/x and https://v:***@k?y, then http://w@m");
  EXPECT_EQ(redact_passwords_in("Could not resolve proxy: no-such-host"), "Could not resolve proxy: no-such-host");
  EXPECT_EQ(redact_password("https://user:p@ss@host/a"), "https://user:***@host/a");
}

// A URL whose authority cannot hold its userinfo is read the way its writer meant it: the password
// runs from the first ":" to the last "@".
TEST(Redact, PasswordsOfMalformedUrls) {
  for (const auto& [url, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"http://user:pa/SECRET@proxy.example:3128", "http://user:***@proxy.example:3128"},
           {"http://user:pa#SECRET@host/x?y", "http://user:***@host/x?y"},
           {"http://user:1\\SECRET@host", "http://user:***@host"},
           {"http://DOMAIN\\user:SECRET@host", "http://DOMAIN\\user:***@host"},
           {"HTTP://user:pa?SE@CRET@host", "HTTP://user:***@host"},
           {"user:SECRET@[::1", "user:***@[::1"},
           {"user:pa/SECRET@host:1/x", "user:***@host:1/x"},
           {"://user:pa/SECRET@host", "://user:***@host"},
       }) {
    EXPECT_EQ(redact_password(url), shown) << url;
  }
  // Nothing to mask without a ":" before the "@".
  EXPECT_EQ(redact_password("http://host/a@b"), "http://host/a@b");
  EXPECT_EQ(redact_password("user@[::1"), "user@[::1");
}

// The password of each way a client may read a URL is masked, and a URL that has no user
// information in any of them shows as it is.
TEST(Redact, PasswordsOfEachReading) {
  for (const auto& [url, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           // An "@" past the authority: a path, a query, a guessed scheme.
           {"http://127.0.0.1:9/tenants/bob@example.com", "http://127.0.0.1:9/tenants/bob@example.com"},
           {"http://127.0.0.1:9/x?mail=bob@example.com", "http://127.0.0.1:9/x?mail=bob@example.com"},
           {"http://127.0.0.1:9/x?t=12:00&mail=bob@example.com", "http://127.0.0.1:9/x?t=12:00&mail=bob@example.com"},
           {"http://host:8080/a@b", "http://host:8080/a@b"},
           {"host:8080/path@x", "host:8080/path@x"},
           {"http://host/#a:b@c", "http://host/#a:b@c"},
           // Only the URL standard reads a userinfo up to its last "@", or one holding a blank.
           {"https://user:p@ss@host/a", "https://user:***@host/a"},
           {"http://user:pa s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
           // Only libcurl reads a "\" into the userinfo, or the scheme of "http:" as a user name.
           {"http://DOMAIN\\user:s3cr3t@127.0.0.1:1/x@y", "http://DOMAIN\\user:***@127.0.0.1:1/x@y"},
           {"http://user:1\\s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
           {"http:u:p@h/x@y", "http:***@h/x@y"},
           // Both, alike; an empty password is shown as one.
           {"ftp://u:p%41@h:21/x@y", "ftp://u:***@h:21/x@y"},
           {"http://u:@h/x@y", "http://u:***@h/x@y"},
           // A reading this cannot place (a tab the URL standard drops, a password libcurl reads
           // without the options after its ";") takes the loose one too.
           {"http://u:p\t@h/x@y", "http://u:***@y"},
           {"imap://u:p;AUTH=x@h/x@y", "imap://u:***@y"},
       }) {
    EXPECT_EQ(redact_password(url), shown) << url;
  }
}

// A text that quotes a known URL whole shows its "user:password" masked, wherever the quote ends.
TEST(Redact, PasswordsOfKnownUrlsInsideFreeTexts) {
  const std::vector<std::string_view> urls = {"http://user:it's SECRET@host:1", "u:abc@h", "u:abcdef@h", "http://x@h",
                                              "http://v:@h"};
  EXPECT_EQ(redact_passwords_in("Unsupported proxy syntax in 'http://user:it's SECRET@host:1'", urls),
            "Unsupported proxy syntax in 'http://user:***@host:1'");
  // The sequence of user and password, not a bare password; the longer of two alike first.
  EXPECT_EQ(redact_passwords_in("abc: 'u:abcdef@h', 'u:abc@h', 'v:@h'", urls), "abc: 'u:***@h', 'u:***@h', 'v:@h'");
  // Free-text URLs are still masked beside them.
  EXPECT_EQ(redact_passwords_in("'bogus://w:pw@h'", urls), "'bogus://w:***@h'");
}

// libcurl cuts its text to the size of its buffer, maybe inside a userinfo that it quotes: a text
// ending with the start of a known "user:password" that reaches into the password is masked to
// its end. A cut before the password shows nothing of it and masks nothing.
TEST(Redact, PasswordsOfKnownUrlsCutShort) {
  const std::vector<std::string_view> urls = {"http://user:pa/SECRET@host:1", "http://alice:user:pa/OTHER@host:1",
                                              "u:abcdef@h", "u:abcxyz@h"};
  for (const auto& [text, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"syntax in 'http://user:pa/SEC", "syntax in 'http://user:***"},
           {"syntax in 'http://user:p", "syntax in 'http://user:***"},
           {"syntax in 'http://user:", "syntax in 'http://user:"},
           {"syntax in 'http://us", "syntax in 'http://us"},
           // The start of two: from the earlier one.
           {"syntax in 'http://alice:user:pa/", "syntax in 'http://alice:***"},
           {"'u:abcdef@h' and 'u:abc", "'u:***@h' and 'u:***"},
       }) {
    EXPECT_EQ(redact_passwords_in(text, urls), shown) << text;
  }
}

}  // namespace
}  // namespace oidc_client

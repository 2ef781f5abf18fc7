// Passwords of URLs masked in the texts that may show them.
#include "oidc_client/redact.hpp"

#include <gtest/gtest.h>

#include <span>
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

// A URL shows as it is only when both clients accept it and neither finds user information in it;
// any other URL has its password masked from the first ":" to the last "@", which covers what
// either client reads as the password.
TEST(Redact, PasswordsOfEachReading) {
  for (const auto& [url, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           // An "@" past the authority: a path, a query, a fragment, a guessed scheme.
           {"http://127.0.0.1:9/tenants/bob@example.com", "http://127.0.0.1:9/tenants/bob@example.com"},
           {"http://127.0.0.1:9/x?mail=bob@example.com", "http://127.0.0.1:9/x?mail=bob@example.com"},
           {"http://127.0.0.1:9/x?t=12:00&mail=bob@example.com", "http://127.0.0.1:9/x?t=12:00&mail=bob@example.com"},
           {"http://host:8080/a@b", "http://host:8080/a@b"},
           {"host:8080/path@x", "host:8080/path@x"},
           {"http://host/#a:b@c", "http://host/#a:b@c"},
           // The URL standard accepts a domain user's "\" as the end of its authority and finds no
           // user information; libcurl refuses the text.
           {"http://CORP\\svc-report:Pa#ss-Secret-2024@proxy.corp.example:3128",
            "http://CORP\\svc-report:***@proxy.corp.example:3128"},
           {"http://CORP\\svc:Pa/ss@proxy:3128", "http://CORP\\svc:***@proxy:3128"},
           {"http://CORP\\svc:Pa?ss@proxy:3128", "http://CORP\\svc:***@proxy:3128"},
           {"http://CORP\\svc:Pa@ss@proxy:3128", "http://CORP\\svc:***@proxy:3128"},
           {"http://CORP\\svc:Pa ss@proxy:3128", "http://CORP\\svc:***@proxy:3128"},
           // A password starting with "#", "?" or "/": both accept the text with an empty port.
           {"http://svc:#Winter-2024 Pass@127.0.0.1:9", "http://svc:***@127.0.0.1:9"},
           {"http://svc:#Winter2024@127.0.0.1:9", "http://svc:***@127.0.0.1:9"},
           {"http://svc:?Winter2024@127.0.0.1:9", "http://svc:***@127.0.0.1:9"},
           {"http://svc:/Winter2024@127.0.0.1:9", "http://svc:***@127.0.0.1:9"},
           {"foo://svc:/Winter2024@127.0.0.1:9", "foo://svc:***@127.0.0.1:9"},
           // Each client ends the userinfo at an "@" inside the password.
           {"http://svc:p@ssw0rd-Kq7/Zr9xLm2@127.0.0.1:9", "http://svc:***@127.0.0.1:9"},
           {"https://user:p@ss@host/a", "https://user:***@host/a"},
           // A userinfo found: what follows it up to the last "@" may be masked too.
           {"http://user:pa s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
           {"http://DOMAIN\\user:s3cr3t@127.0.0.1:1/x@y", "http://DOMAIN\\user:***@y"},
           {"http://user:1\\s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
           {"http:u:p@h/x@y", "http:***@y"},
           {"ftp://u:p%41@h:21/x@y", "ftp://u:***@y"},
           {"http://u:@h/x@y", "http://u:***@y"},
           {"http://u:p\t@h/x@y", "http://u:***@y"},
           {"imap://u:p;AUTH=x@h/x@y", "imap://u:***@y"},
           {"http://user@host/a:b@c", "http://user@host/a:***@c"},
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
  // A known URL that one client accepts without user information and the other refuses.
  const std::vector<std::string_view> proxies = {"http://CORP\\svc:Pa#ss-Secret@proxy:3128"};
  EXPECT_EQ(redact_passwords_in("Unsupported proxy syntax in 'http://CORP\\svc:Pa#ss-Secret@proxy:3128'", proxies),
            "Unsupported proxy syntax in 'http://CORP\\svc:***@proxy:3128'");
  EXPECT_EQ(redact_passwords_in("Unsupported proxy syntax in 'http://CORP\\svc:Pa#ss-Se", proxies),
            "Unsupported proxy syntax in 'http://CORP\\svc:***");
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

// A client that ends the userinfo at an "@" inside the password reads the rest of it as a host,
// which libcurl's failure texts name: such a host is masked wherever it shows, whatever its case,
// and where the text ends inside it. A host read before the password shows.
TEST(Redact, HostsReadFromInsidePasswords) {
  struct Case {
    std::string_view url;
    bool proxy;
    std::string_view text, shown;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://svc:p@Secr3tHostPart?x@127.0.0.1:1", false, "Could not resolve host: Secr3tHostPart",
            "Could not resolve host: ***"},
           {"http://svc:p@Secr3tHostPart#x@127.0.0.1:1", false,
            "Failed to connect to secr3thostpart port 80 after 0 ms: Couldn't connect to server",
            "Failed to connect to *** port 80 after 0 ms: Couldn't connect to server"},
           {"http://svc:p@ssw0rd-Kq7/Zr9xLm2@127.0.0.1:9", false, "Could not resolve host: ssw0rd-Kq7",
            "Could not resolve host: ***"},
           // Cut short inside the host; a single character may be a coincidence.
           {"http://svc:p@Secr3tHostPart?x@127.0.0.1:1", false, "Could not resolve host: Secr3tHo",
            "Could not resolve host: ***"},
           {"http://svc:p@Secr3tHostPart?x@127.0.0.1:1", false, "Could not resolve host: S",
            "Could not resolve host: S"},
           // The URL standard ends the authority at a "\" (and lower-cases the host); libcurl refuses it.
           {"http://svc:p@Secr3t\\x@127.0.0.1:1", false, "'SECR3T', 'secr3t'", "'***', '***'"},
           // libcurl names the host decoded, and an IPv6 address without its brackets.
           {"http://svc:p@Secr%33t/x@127.0.0.1:1", false, "Could not resolve host: Secr3t",
            "Could not resolve host: ***"},
           {"http://svc:p@[::2]/x@127.0.0.1:1", false, "Failed to connect to ::2 port 80 after 0 ms",
            "Failed to connect to *** port 80 after 0 ms"},
           // Proxy values, with a scheme or without one.
           {"http://svc:p@Secr3t?x@127.0.0.1:1", true, "Could not resolve proxy: Secr3t",
            "Could not resolve proxy: ***"},
           {"svc:p@Secr3t/x@127.0.0.1:1", true, "Could not resolve proxy: Secr3t", "Could not resolve proxy: ***"},
           {"socks5h://svc:p@Secr3t#x@127.0.0.1:1", true, "Could not resolve host: Secr3t",
            "Could not resolve host: ***"},
           // Hosts read before the password, or from after its last "@".
           {"http://a:8080/a@b", false, "Failed to connect to a port 8080 after 0 ms: Couldn't connect to server",
            "Failed to connect to a port 8080 after 0 ms: Couldn't connect to server"},
           {"http://user@host:1/x@b", false, "Could not resolve host: host", "Could not resolve host: host"},
           {"http://svc:3?Winter-Secret@127.0.0.1:1", true, "Could not resolve proxy: svc",
            "Could not resolve proxy: svc"},
           {"http://svc:p@127.0.0.1:1?x@b", false, "Failed to connect to b port 80", "Failed to connect to b port 80"},
       }) {
    const std::span<const std::string_view> known(&c.url, 1);
    EXPECT_EQ(c.proxy ? redact_passwords_in(c.text, {}, known) : redact_passwords_in(c.text, known), c.shown)
        << c.url << " in " << c.text;
  }
}

// A proxy value has no path, query or fragment for an "@" to stand in: its loose password is
// masked whatever the clients read. A request's URL keeps the rule of shown URLs, by which
// "http://svc:2024#Secret@host" shows as "http://host:8080/a@b" does.
TEST(Redact, PasswordsOfProxyValues) {
  const std::vector<std::string_view> values = {"htp://svc:3?Winter-Secret@127.0.0.1:1", "http://svc:2024#Secret@host"};
  for (const auto& [text, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"Unsupported proxy scheme for 'htp://svc:3?Winter-Secret@127.0.0.1:1'",
            "Unsupported proxy scheme for 'htp://svc:***@127.0.0.1:1'"},
           {"Unsupported proxy scheme for 'htp://svc:3?Wint", "Unsupported proxy scheme for 'htp://svc:***"},
           {"'http://svc:2024#Secret@host'", "'http://svc:***@host'"},
       }) {
    EXPECT_EQ(redact_passwords_in(text, {}, values), shown) << text;
    EXPECT_EQ(redact_passwords_in(text, values), text);
  }
}

}  // namespace
}  // namespace oidc_client

// Passwords of URLs masked in the texts that may show them.
#include "oidc_client/redact.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace oidc_client

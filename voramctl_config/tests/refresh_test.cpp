/*
 * Tests the token refresh and client-credentials exchanges against a local HTTP server acting as
 * an OpenID provider. Its discovery document names a token endpoint on the same server, and that
 * endpoint returns a scripted reply. Each test checks both the Credentials or error that results
 * and the token request the server recorded, including its body and Authorization header.
 */
#include "voramctl_config/refresh.hpp"

#include <gtest/gtest.h>

#include "support/local_http_server.hpp"
#include "voramctl_config/store.hpp"

namespace voramctl_config {
namespace {

using test_support::LocalHttpServer;
using test_support::ReceivedRequest;
using test_support::Reply;

// An OpenID provider whose token endpoint answers with `answer`.
struct Provider {
  // The handler captures this so that it reads server.base_url() when a request arrives, after the
  // server has been constructed.
  explicit Provider(Reply answer)
      : server([this, answer](const ReceivedRequest& r) {
          if (r.target == "/.well-known/openid-configuration")
            return Reply::json(R"({"token_endpoint":")" + server.base_url() + R"(/token"})");
          // Every request other than discovery, including the token request, gets the scripted
          // reply.
          return answer;
        }) {}
  OidcConfig oidc(std::optional<std::string> secret = {}) const {
    return OidcConfig{server.base_url() + "/", "voram-cli", std::vector<std::string>{"openid", "api"}, std::move(secret)};
  }
  // Index 1 is the token request, because discovery is always asked first at index 0.
  ReceivedRequest token_request() const { return server.requests().at(1); }
  LocalHttpServer server;
};

oidc_client::HttpClientHandle http() { return *oidc_client::make_http_client({}); }

TEST(ToOAuthConfig, ContextsAlwaysDiscoverTheirEndpoint) {
  const OidcConfig oidc{"https://issuer", "cid", std::vector<std::string>{"a"}, "context-secret"};
  // The secret passed in replaces the context's own, and both endpoints are left empty so they are
  // always discovered.
  const auto c = refresh::to_oauth_config(oidc, "given");
  EXPECT_EQ(c.client_id, "cid");
  EXPECT_EQ(c.issuer, "https://issuer");
  EXPECT_FALSE(c.token_endpoint.has_value());
  EXPECT_FALSE(c.authorize_endpoint.has_value());
  EXPECT_EQ(c.client_secret, "given");
  EXPECT_EQ(c.scopes, std::vector<std::string>{"a"});
  EXPECT_FALSE(refresh::to_oauth_config(oidc, std::nullopt).client_secret.has_value());
}

TEST(RefreshAccessToken, NeverSendsTheSecretAndKeepsTheUsedRefreshToken) {
  Provider p(Reply::json(R"({"access_token":"fresh","token_type":"Bearer","expires_in":600})"));
  auto client = http();
  // The context's secret is given, yet the recorded request carries neither a secret nor an
  // Authorization header.
  auto got = refresh::refresh_access_token(p.oidc("context-secret"), "r-old", *client);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->accessToken, "fresh");
  // The reply has no refresh_token, so the one that was used is kept.
  EXPECT_EQ(got->refreshToken, "r-old");
  ASSERT_TRUE(got->expiresAt.has_value());
  EXPECT_FALSE(store::is_expired(*got));
  EXPECT_TRUE(got->expiresAt->ends_with("+00:00"));

  const ReceivedRequest t = p.token_request();
  EXPECT_FALSE(t.has_header("Authorization"));
  EXPECT_EQ(t.body, "grant_type=refresh_token&refresh_token=r-old&client_id=voram-cli");
}

TEST(RefreshAccessToken, TakesANewRefreshTokenAndDefaultsTheLifetime) {
  Provider p(Reply::json(R"({"access_token":"fresh","token_type":"Bearer","refresh_token":"r-new"})"));
  auto client = http();
  const auto before = std::chrono::system_clock::now();
  auto got = refresh::refresh_access_token(p.oidc(), "r-old", *client);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->refreshToken, "r-new");
  // Without expires_in the token lives an hour: expired neither now nor just before the hour.
  EXPECT_FALSE(store::is_expired(*got, before + std::chrono::seconds(3600 - 31)));
  EXPECT_TRUE(store::is_expired(*got, before + std::chrono::seconds(3600)));
}

TEST(RefreshAccessToken, FailureIsAnAuthError) {
  // An OAuth error with status 400 becomes an Auth error that also keeps the underlying AuthError.
  Provider p(Reply::json(R"({"error":"invalid_grant","error_description":"expired"})", 400));
  auto client = http();
  auto got = refresh::refresh_access_token(p.oidc(), "r-old", *client);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, ConfigError::Kind::Auth);
  EXPECT_EQ(got.error().to_string(),
            "token refresh failed: Failed fetching token: Server returned error response: invalid_grant: expired");
  ASSERT_TRUE(got.error().auth.has_value());
  EXPECT_EQ(got.error().auth->kind, oidc_client::AuthError::Kind::TokenRequest);
}

TEST(ClientCredentialsToken, AuthenticatesWithTheSecretAndHasNoRefreshToken) {
  // The refresh_token in this reply must be dropped from the result.
  Provider p(Reply::json(R"({"access_token":"cc","token_type":"Bearer","expires_in":120,"refresh_token":"ignored"})"));
  auto client = http();
  auto got = refresh::client_credentials_token(p.oidc(), "s", *client);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->accessToken, "cc");
  EXPECT_FALSE(got->refreshToken.has_value());
  ASSERT_TRUE(got->expiresAt.has_value());
  const ReceivedRequest t = p.token_request();
  EXPECT_EQ(t.header("Authorization"), "Basic dm9yYW0tY2xpOnM=");  // voram-cli:s
  // The scopes are joined with + in the form body.
  EXPECT_EQ(t.body, "grant_type=client_credentials&scope=openid+api");
}

TEST(ClientCredentialsToken, DiscoveryFailureIsAnAuthError) {
  LocalHttpServer server([](const ReceivedRequest&) { return Reply::json("{}"); });
  auto client = http();
  // The discovery document is empty JSON, so it lacks a token_endpoint.
  auto got = refresh::client_credentials_token(OidcConfig{server.base_url(), "c", {}, {}}, "s", *client);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(),
            "client credentials token exchange failed: OIDC discovery failed: OIDC discovery document missing "
            "'token_endpoint' field");
}

}  // namespace
}  // namespace voramctl_config

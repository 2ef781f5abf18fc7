#include "oidc_client/oidc_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/local_http_server.hpp"

namespace oidc_client {
namespace {

using test_support::LocalHttpServer;
using test_support::ReceivedRequest;
using test_support::Reply;

HttpClientHandle client() {
  auto c = make_http_client({});
  EXPECT_TRUE(c.ok());
  return *c;
}

constexpr const char* kTokenAnswer = R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})";

// An OpenID provider: discovery names "{base}/token"; the token endpoint answers with `token`.
struct Provider {
  explicit Provider(std::function<Reply(const ReceivedRequest&)> token = [](const ReceivedRequest&) {
    return Reply::json(kTokenAnswer);
  })
      : server([this, token](const ReceivedRequest& r) {
          if (r.target == "/.well-known/openid-configuration")
            return Reply::json(R"({"issuer":"x","token_endpoint":")" + server.base_url() + R"(/token"})");
          return token(r);
        }) {}
  LocalHttpServer server;
};

TEST(AuthError, DisplayTexts) {
  EXPECT_EQ(AuthError::other("Token endpoint URL is invalid: empty host").to_string(),
            "Token endpoint URL is invalid: empty host");
  EXPECT_EQ(AuthError::token_request("Request failed").to_string(), "Failed fetching token: Request failed");
  EXPECT_EQ(AuthError::discovery("m").to_string(), "OIDC discovery failed: m");
  EXPECT_EQ(AuthError::no_token_endpoint().to_string(),
            "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint");
  EXPECT_NE(AuthError::other("x").location.line(), 0u);
}

TEST(ResolveTokenEndpoint, ConfiguredEndpointWinsWithoutARequest) {
  Provider p;
  auto http = client();
  OAuthConfig c{"cli", p.server.base_url(), "not even a url", p.server.base_url() + "/authorize", {}, {}};
  auto r = resolve_token_endpoint(c, *http);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "not even a url");
  EXPECT_EQ(p.server.request_count(), 0u);
}

TEST(ResolveTokenEndpoint, IssuerIsDiscoveredWithTrailingSlashesRemoved) {
  Provider p;
  auto http = client();
  for (std::string suffix : {"", "/", "///"}) {
    OAuthConfig c{"cli", p.server.base_url() + suffix, {}, "http://ignored/", {}, {}};
    auto r = resolve_token_endpoint(c, *http);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, p.server.base_url() + "/token");
  }
  for (const auto& req : p.server.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/.well-known/openid-configuration");
  }
  EXPECT_EQ(p.server.request_count(), 3u);
}

TEST(ResolveTokenEndpoint, NothingConfigured) {
  auto http = client();
  auto r = resolve_token_endpoint(OAuthConfig{"cli", {}, {}, {}, {}, {}}, *http);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AuthError::Kind::NoTokenEndpoint);
}

TEST(Discovery, Failures) {
  struct Case {
    Reply reply;
    std::string expected;  // "{url}" stands for the discovery URL
  };
  const Case cases[] = {
      {Reply::json(R"({"issuer":"x"})", 404), "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"},
      {Reply::json(R"({"token_endpoint":42})"), "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"},
      {Reply::json(R"(["token_endpoint"])"), "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"},
      {Reply::json(R"({"token_endpoint":"http://127.0.0.1:1/token\u0000/x"})"),
       "OIDC discovery failed: OIDC discovery document missing 'token_endpoint' field"},
      {Reply{404, {{"Content-Type", "text/html"}}, "<html>nope</html>", {}},
       "OIDC discovery failed: invalid OIDC discovery response from {url}: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    LocalHttpServer server([&](const ReceivedRequest&) { return c.reply; });
    auto http = client();
    auto r = discover_token_endpoint(server.base_url() + "/", *http);
    ASSERT_FALSE(r.ok());
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, server.base_url() + "/.well-known/openid-configuration");
    EXPECT_EQ(r.error().to_string(), expected);
    EXPECT_EQ(r.error().kind, AuthError::Kind::Discovery);
  }
}

TEST(Discovery, UnreachableIssuer) {
  auto http = client();
  auto r = discover_token_endpoint("http://127.0.0.1:1", *http);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().to_string().starts_with(
      "OIDC discovery failed: failed to reach OIDC issuer at http://127.0.0.1:1/.well-known/openid-configuration: "))
      << r.error().to_string();

  r = discover_token_endpoint("issuer.example", *http);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "OIDC discovery failed: failed to reach OIDC issuer at issuer.example/.well-known/openid-configuration: "
            "relative URL without a base");
}

TEST(ClientCredentials, SecretGoesInBasicAuthScopesJoinedByBlanks) {
  Provider p;
  auto http = client();
  OAuthConfig c{"my client", p.server.base_url(), {}, {}, "s3cr:t/+", std::vector<std::string>{"read", "write"}};
  auto r = client_credentials_token(c, *http);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->access_token, "tok-1");
  EXPECT_EQ(r->expires_in, 3600u);

  const auto reqs = p.server.requests();
  ASSERT_EQ(reqs.size(), 2u);  // discovery, then the token request
  const ReceivedRequest& t = reqs[1];
  EXPECT_EQ(t.method, "POST");
  EXPECT_EQ(t.target, "/token");
  EXPECT_EQ(t.header("Accept"), "application/json");
  EXPECT_EQ(t.header("Content-Type"), "application/x-www-form-urlencoded");
  // base64("my+client:s3cr%3At%2F%2B"): both parts form-encoded first.
  EXPECT_EQ(t.header("Authorization"), "Basic bXkrY2xpZW50OnMzY3IlM0F0JTJGJTJC");
  EXPECT_EQ(t.body, "grant_type=client_credentials&scope=read+write");
}

TEST(ClientCredentials, WithoutSecretClientIdGoesInTheBody) {
  Provider p;
  auto http = client();
  for (auto scopes : {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{})}) {
    OAuthConfig c{"cli&1", {}, p.server.base_url() + "/token", {}, {}, scopes};
    ASSERT_TRUE(client_credentials_token(c, *http).ok());
  }
  for (const auto& t : p.server.requests()) {
    EXPECT_FALSE(t.has_header("Authorization"));
    EXPECT_EQ(t.body, "grant_type=client_credentials&client_id=cli%261");
  }
}

TEST(ClientCredentials, AuthorizeEndpointIsTheLastResort) {
  Provider p;
  auto http = client();
  OAuthConfig c{"cli", {}, {}, p.server.base_url() + "/authorize", {}, {}};
  ASSERT_TRUE(client_credentials_token(c, *http).ok());
  ASSERT_EQ(p.server.request_count(), 1u);
  EXPECT_EQ(p.server.requests()[0].target, "/authorize");
}

TEST(RefreshToken, FieldsAndAnswer) {
  Provider p([](const ReceivedRequest&) {
    return Reply::json(R"({"access_token":"new","token_type":"bearer","refresh_token":"r2","expires_in":60})");
  });
  auto http = client();
  OAuthConfig c{"cli", {}, p.server.base_url() + "/token", {}, "sec", std::vector<std::string>{"read"}};
  auto r = refresh_token(c, "old r/1", *http);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->access_token, "new");
  EXPECT_EQ(r->refresh_token, "r2");
  EXPECT_EQ(r->expires_in, 60u);
  const auto t = p.server.requests().at(0);
  EXPECT_EQ(t.body, "grant_type=refresh_token&refresh_token=old+r%2F1");  // no scope
  EXPECT_EQ(t.header("Authorization"), "Basic " + std::string("Y2xpOnNlYw=="));
}

TEST(TokenRequest, FailedAnswers) {
  struct Case {
    const char* name;
    Reply reply;
    const char* expected;
  };
  const Case cases[] = {
      {"error answer", Reply::json(R"({"error":"invalid_client","error_description":"bad secret"})", 401),
       "Failed fetching token: Server returned error response: invalid_client: bad secret"},
      {"error answer without description", Reply::json(R"({"error":"invalid_grant"})", 400),
       "Failed fetching token: Server returned error response: invalid_grant"},
      {"success status other than 200", Reply::json(kTokenAnswer, 201), "Failed fetching token: Failed to parse server response"},
      {"html error", Reply{500, {{"Content-Type", "text/html"}}, "<h1>oops</h1>", {}},
       "Failed fetching token: Failed to parse server response"},
      {"empty error", Reply{503, {}, "", {}}, "Failed fetching token: Other error: server returned empty error response"},
      {"wrong content type", Reply{200, {{"Content-Type", "text/plain"}}, kTokenAnswer, {}},
       "Failed fetching token: Other error: unexpected response Content-Type: \"text/plain\", should be "
       "`application/json`"},
      {"empty body", Reply::json(""), "Failed fetching token: Other error: server returned empty response body"},
      {"no token type", Reply::json(R"({"access_token":"t"})"), "Failed fetching token: Failed to parse server response"},
      {"negative lifetime", Reply::json(R"({"access_token":"t","token_type":"b","expires_in":-1})"),
       "Failed fetching token: Failed to parse server response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server([&](const ReceivedRequest&) { return c.reply; });
    auto http = client();
    auto r = client_credentials_token(OAuthConfig{"cli", {}, server.base_url(), {}, "secret-value", {}}, *http);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.expected);
    EXPECT_EQ(r.error().to_string().find("secret-value"), std::string::npos);
  }
}

TEST(TokenRequest, ContentTypeIsComparedWithoutCaseAndMayBeAbsent) {
  for (auto headers : {std::vector<std::pair<std::string, std::string>>{{"Content-Type", "Application/JSON; charset=utf-8"}},
                       std::vector<std::pair<std::string, std::string>>{}}) {
    LocalHttpServer server([&](const ReceivedRequest&) { return Reply{200, headers, kTokenAnswer, {}}; });
    auto http = client();
    auto r = client_credentials_token(OAuthConfig{"cli", {}, server.base_url(), {}, {}, {}}, *http);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
}

TEST(TokenRequest, UnusableEndpointAndTransportFailure) {
  auto http = client();
  auto r = client_credentials_token(OAuthConfig{"cli", {}, "token.example/x", {}, {}, {}}, *http);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AuthError::Kind::Other);
  EXPECT_EQ(r.error().to_string(), "Token endpoint URL is invalid: relative URL without a base");

  r = client_credentials_token(OAuthConfig{"cli", {}, "http://127.0.0.1:1/token", {}, {}, {}}, *http);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed fetching token: Request failed");

  r = client_credentials_token(OAuthConfig{"cli", {}, "ftp://127.0.0.1/token", {}, {}, {}}, *http);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed fetching token: Request failed");
}

// A provider whose answers count up ("tok-1", "tok-2", ...) with a chosen expires_in member.
struct CountingProvider {
  explicit CountingProvider(std::string expires_member, std::chrono::milliseconds delay = {})
      : server([this, expires_member, delay](const ReceivedRequest&) {
          const int n = ++issued;
          Reply r = Reply::json(R"({"access_token":"tok-)" + std::to_string(n) + R"(","token_type":"Bearer")" +
                                expires_member + "}");
          r.delay = delay;
          return r;
        }) {}
  std::atomic<int> issued{0};
  LocalHttpServer server;
};

TEST(CachedTokenProvider, LifetimeFollowsExpiresIn) {
  struct Case {
    std::string member;
    std::chrono::seconds last_cached;  // the token is reused strictly before this much time
  };
  const Case cases[] = {{R"(,"expires_in":3600)", std::chrono::seconds(3570)},
                        {"", std::chrono::seconds(270)},
                        {R"(,"expires_in":null)", std::chrono::seconds(270)},
                        {R"(,"expires_in":31)", std::chrono::seconds(1)},
                        {R"(,"expires_in":20)", std::chrono::seconds(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    CountingProvider p(c.member);
    auto start = std::chrono::steady_clock::now();
    auto now = start;
    CachedTokenProvider provider(OAuthConfig{"cli", {}, p.server.base_url(), {}, {}, {}}, client(), [&] { return now; });
    auto t = provider.get_token();
    ASSERT_TRUE(t.ok()) << t.error().to_string();
    EXPECT_EQ(*t, "tok-1");
    if (c.last_cached.count() > 0) {
      now = start + c.last_cached - std::chrono::nanoseconds(1);
      EXPECT_EQ(*provider.get_token(), "tok-1");
    }
    now = start + c.last_cached;
    EXPECT_EQ(*provider.get_token(), "tok-2");
    EXPECT_EQ(p.server.request_count(), 2u);
  }
}

TEST(CachedTokenProvider, HugeLifetimeDoesNotOverflowTheClock) {
  CountingProvider p(R"(,"expires_in":18446744073709551615)");
  CachedTokenProvider provider(OAuthConfig{"cli", {}, p.server.base_url(), {}, {}, {}}, client());
  EXPECT_EQ(*provider.get_token(), "tok-1");
  EXPECT_EQ(*provider.get_token(), "tok-1");
  EXPECT_EQ(p.server.request_count(), 1u);
}

TEST(CachedTokenProvider, FailedGrantIsReturnedAndTheNextCallTriesAgain) {
  std::atomic<int> calls{0};
  LocalHttpServer server([&](const ReceivedRequest&) {
    return ++calls == 1 ? Reply::json(R"({"error":"temporarily_unavailable"})", 503) : Reply::json(kTokenAnswer);
  });
  CachedTokenProvider provider(OAuthConfig{"cli", {}, server.base_url(), {}, {}, {}}, client());
  auto first = provider.get_token();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().to_string(), "Failed fetching token: Server returned error response: temporarily_unavailable");
  EXPECT_EQ(*provider.get_token(), "tok-1");
  EXPECT_EQ(*provider.get_token(), "tok-1");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(CachedTokenProvider, ConcurrentCallersShareOneGrant) {
  CountingProvider p(R"(,"expires_in":3600)", std::chrono::milliseconds(300));
  CachedTokenProvider provider(OAuthConfig{"cli", {}, p.server.base_url(), {}, "s", {}}, client());
  std::vector<std::string> tokens(4);
  std::vector<std::thread> threads;
  for (auto& out : tokens)
    threads.emplace_back([&provider, &out] {
      auto t = provider.get_token();
      out = t.ok() ? *t : t.error().to_string();
    });
  for (auto& t : threads) t.join();
  for (const auto& t : tokens) EXPECT_EQ(t, "tok-1");
  EXPECT_EQ(p.issued.load(), 1);
}

TEST(HttpClient, DefaultHeadersTimeoutsAndRefusedHeaderValues) {
  LocalHttpServer server([](const ReceivedRequest& r) {
    Reply reply = Reply::json("{}");
    if (r.target == "/slow") reply.delay = std::chrono::milliseconds(600);
    return reply;
  });
  auto made = make_http_client({{{"Content-Type", "application/json"}, {"X-Default", "d"}}, std::nullopt, false, false});
  ASSERT_TRUE(made.ok());
  HttpClient& http = **made;

  auto r = http.send({"POST", server.base_url() + "/a", {{"content-type", "text/plain"}}, "body", {}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("CONTENT-TYPE"), "application/json");
  const auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Content-Type"), "text/plain");
  EXPECT_EQ(got.header("X-Default"), "d");
  EXPECT_EQ(got.header("Accept"), "*/*");
  EXPECT_EQ(got.body, "body");

  r = http.send({"GET", server.base_url() + "/slow", {}, "", std::chrono::milliseconds(200)});
  EXPECT_FALSE(r.ok());

  r = http.send({"GET", server.base_url() + "/a", {{"X-Injected", "a\r\nEvil: 1"}}, "", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid header value");
}

TEST(HttpClient, AUrlHoldingANulIsNeverRequested) {
  LocalHttpServer server([](const ReceivedRequest&) { return Reply::json("{}"); });
  auto http = client();
  auto r = http->send({"POST", server.base_url() + "/a" + std::string(1, '\0') + "/b", {}, "body", {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the URL holds a NUL character");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace oidc_client

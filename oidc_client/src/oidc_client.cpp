#include "oidc_client/oidc_client.hpp"

#include <algorithm>
#include <utility>

#include "oidc_client/interrupt.hpp"
#include "oidc_client/redact.hpp"
#include "oidc_client/url.hpp"
#include "voram_client/json/parser.hpp"

namespace oidc_client {

namespace json = voram_client::json;

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte is written as %XX.
void append_form_encoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::string form_encoded(std::string_view s) {
  std::string out;
  append_form_encoded(out, s);
  return out;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                            static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = in.size() - i; rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The members of a token answer that the grants use.
struct TokenAnswer {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

// Optional members: absent or null is none; otherwise the value must be of the member's type.
const json::Value* present(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// A successful answer of RFC 6749 section 5.1.
std::optional<TokenAnswer> read_token_answer(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Object& o = value->as_object();
  const json::Value* access_token = o.find("access_token");
  const json::Value* token_type = o.find("token_type");
  if (access_token == nullptr || !access_token->is_string() || token_type == nullptr || !token_type->is_string())
    return std::nullopt;
  TokenAnswer out;
  out.access_token = access_token->as_string();
  if (const json::Value* v = present(o, "expires_in")) {
    if (!v->is_number() || !v->as_number().is_u64()) return std::nullopt;
    out.expires_in = v->as_number().as_u64();
  }
  if (const json::Value* v = present(o, "refresh_token")) {
    if (!v->is_string()) return std::nullopt;
    out.refresh_token = v->as_string();
  }
  if (const json::Value* v = present(o, "scope"); v != nullptr && !v->is_string()) return std::nullopt;
  return out;
}

// An error answer of RFC 6749 section 5.2, as "{error}" or "{error}: {error_description}".
std::optional<std::string> read_error_answer(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Object& o = value->as_object();
  const json::Value* error = o.find("error");
  if (error == nullptr || !error->is_string()) return std::nullopt;
  std::string out = error->as_string();
  const json::Value* description = present(o, "error_description");
  if (description != nullptr && !description->is_string()) return std::nullopt;
  if (const json::Value* uri = present(o, "error_uri"); uri != nullptr && !uri->is_string()) return std::nullopt;
  if (description != nullptr) out += ": " + description->as_string();
  return out;
}

Result<TokenAnswer, AuthError> interpret_token_response(const HttpResponse& response) {
  if (response.status != 200) {
    if (response.body.empty()) return Err{AuthError::token_request("Other error: server returned empty error response")};
    if (auto error = read_error_answer(response.body))
      return Err{AuthError::token_request("Server returned error response: " + *error)};
    return Err{AuthError::token_request("Failed to parse server response")};
  }
  if (auto content_type = response.header("Content-Type");
      content_type && !starts_with_ignoring_case(*content_type, "application/json")) {
    return Err{AuthError::token_request("Other error: unexpected response Content-Type: \"" + std::string(*content_type) +
                                        "\", should be `application/json`")};
  }
  if (response.body.empty()) return Err{AuthError::token_request("Other error: server returned empty response body")};
  auto answer = read_token_answer(response.body);
  if (!answer) return Err{AuthError::token_request("Failed to parse server response")};
  return std::move(*answer);
}

// One token request: the grant's fields, then client_id when no secret authenticates the
// client, then the scope when given.
Result<TokenAnswer, AuthError> request_token(const OAuthConfig& config, HttpClient& http,
                                             const std::vector<std::pair<std::string_view, std::string_view>>& fields,
                                             std::optional<std::string> scope, bool spends_single_use = false) {
  const std::string endpoint = VORAM_TRY(resolve_token_endpoint(config, http));
  if (auto parsed = url::parse(endpoint); !parsed)
    return Err{AuthError::other("Token endpoint URL is invalid: " + parsed.error())};

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.finish_once_sent = spends_single_use;
  auto add_field = [&](std::string_view name, std::string_view value) {
    if (!request.body.empty()) request.body += '&';
    append_form_encoded(request.body, name);
    request.body += '=';
    append_form_encoded(request.body, value);
  };
  for (const auto& [name, value] : fields) add_field(name, value);
  if (config.client_secret) {
    // RFC 6749 section 2.3.1: both parts form-encoded before Base64.
    request.headers.push_back(
        {"Authorization", "Basic " + base64(form_encoded(config.client_id) + ":" + form_encoded(*config.client_secret))});
  } else {
    add_field("client_id", config.client_id);
  }
  if (scope) add_field("scope", *scope);

  auto response = http.send(request);
  if (!response) return Err{AuthError::token_request("Request failed")};
  return interpret_token_response(*response);
}

}  // namespace

Result<std::string, AuthError> resolve_token_endpoint(const OAuthConfig& config, HttpClient& http) {
  if (config.token_endpoint) return *config.token_endpoint;
  if (config.issuer) return discover_token_endpoint(*config.issuer, http);
  if (config.authorize_endpoint) return *config.authorize_endpoint;
  return Err{AuthError::no_token_endpoint()};
}

Result<std::string, AuthError> discover_token_endpoint(std::string_view issuer, HttpClient& http) {
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  const std::string discovery_url = std::string(issuer) + "/.well-known/openid-configuration";
  // The issuer may carry a password in its userinfo: texts show it masked.
  const std::string shown = redact_password(discovery_url);
  auto unreachable = [&](const std::string& why) {
    return AuthError::discovery("failed to reach OIDC issuer at " + shown + ": " + why);
  };
  if (auto parsed = url::parse(discovery_url); !parsed) return Err{unreachable(parsed.error())};
  HttpRequest request;
  request.method = "GET";
  request.url = discovery_url;
  auto response = http.send(request);
  if (!response) return Err{unreachable(response.error())};
  // The status is not looked at: the body decides.
  auto document = json::parse(response->body);
  if (!document)
    return Err{AuthError::discovery("invalid OIDC discovery response from " + shown + ": " +
                                    document.error().to_string())};
  // An endpoint holding a NUL character is no usable URL: the request would go to the part before it.
  if (document->is_object()) {
    if (const json::Value* endpoint = document->as_object().find("token_endpoint");
        endpoint && endpoint->is_string() && endpoint->as_string().view().find('\0') == std::string_view::npos)
      return endpoint->as_string();
  }
  return Err{AuthError::discovery("OIDC discovery document missing 'token_endpoint' field")};
}

Result<ClientCredentialsToken, AuthError> client_credentials_token(const OAuthConfig& config, HttpClient& http) {
  std::optional<std::string> scope;
  if (config.scopes && !config.scopes->empty()) {
    scope.emplace();
    for (const std::string& s : *config.scopes) {
      if (!scope->empty()) *scope += ' ';
      *scope += s;
    }
  }
  TokenAnswer answer = VORAM_TRY(request_token(config, http, {{"grant_type", "client_credentials"}}, std::move(scope)));
  return ClientCredentialsToken{std::move(answer.access_token), answer.expires_in};
}

Result<RefreshedToken, AuthError> refresh_token(const OAuthConfig& config, std::string_view refresh_token,
                                                HttpClient& http) {
  // A provider may take the refresh token for one use only: once it is sent, the answer is the
  // login's only future.
  TokenAnswer answer = VORAM_TRY(request_token(
      config, http, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}, std::nullopt, true));
  return RefreshedToken{std::move(answer.access_token), std::move(answer.refresh_token), answer.expires_in};
}

CachedTokenProvider::CachedTokenProvider(OAuthConfig oauth_config, HttpClientHandle http_client)
    : CachedTokenProvider(std::move(oauth_config), std::move(http_client), [] { return std::chrono::steady_clock::now(); }) {}

CachedTokenProvider::CachedTokenProvider(OAuthConfig oauth_config, HttpClientHandle http_client, Clock now)
    : oauth_config_(std::move(oauth_config)), http_client_(std::move(http_client)), now_(std::move(now)) {}

Result<std::string, AuthError> CachedTokenProvider::get_token() {
  // One acquisition at a time: callers that arrive meanwhile wait (interruptibly) and then find
  // the token this one obtained.
  State& state = state_.get();
  std::unique_lock lock(state.mutex);
  if (!interrupt::wait(lock, state.turn_free, [&] { return !state.acquiring; }))
    return Err{AuthError::other(std::string(interrupt::kInterrupted))};
  if (state.cache && now_() < state.cache->expires_at) return state.cache->access_token;
  state.acquiring = true;
  lock.unlock();
  struct EndTurn {
    State& state;
    ~EndTurn() {
      {
        std::lock_guard relock(state.mutex);
        state.acquiring = false;
      }
      state.turn_free.notify_all();
    }
  } end_turn{state};

  ClientCredentialsToken token = VORAM_TRY(client_credentials_token(oauth_config_, *http_client_));
  std::uint64_t lifetime_s = 270;
  if (token.expires_in) lifetime_s = *token.expires_in > 30 ? *token.expires_in - 30 : 0;
  const auto now = now_();
  // A lifetime beyond what the clock can hold keeps the token for as long as the clock goes.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  const auto lifetime = static_cast<std::uint64_t>(room.count()) < lifetime_s
                            ? room
                            : std::chrono::seconds(static_cast<std::int64_t>(lifetime_s));
  std::lock_guard relock(state.mutex);
  state.cache = CachedToken{token.access_token, now + lifetime};
  return std::move(token.access_token);
}

}  // namespace oidc_client

#include "voram_engine/api_client.hpp"

#include "oidc_client/interrupt.hpp"

#include "oidc_client/oidc_client.hpp"
#include "oidc_client/url.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/node_serialization.hpp"
#include "voram_client/text.hpp"
#include "voram_engine/http.hpp"
#include "voram_engine/unicode.hpp"
#include "voram_engine/voramctl.hpp"
#include "voram_log/log.hpp"

namespace voram_engine {

using voram_client::Err;
using voram_client::Node;
using voram_client::Result;
namespace json = voram_client::json;

// The authorisation source chosen when the client was built: at most one token source.
class TokenSources {
 public:
  std::string_view label = "none";
  std::unique_ptr<oidc_client::CachedTokenProvider> oauth;
  std::unique_ptr<voramctl::VoramctlCredentialProvider> voramctl;
};

namespace {

constexpr std::string_view kFormatError = ". Must be one of: json, csv, table, parquet";
// A time limit of zero seconds has run out before anything is sent.
constexpr std::string_view kZeroTimeLimit = "Operation timed out after 0 milliseconds with 0 bytes received";

// Why a request URL cannot be sent: not an absolute URL, no host, or a scheme other than http and
// https.
std::optional<std::string> request_url_fault(std::string_view text) {
  auto parsed = oidc_client::url::parse(text);
  if (!parsed) return parsed.error();
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::string("URL scheme is not allowed");
  if (!parsed->host || parsed->host->empty()) return std::string("URL has no host");
  return std::nullopt;
}

}  // namespace

Result<ResponseFormat, std::string> response_format_from_str(std::string_view text) {
  const std::string lowered = unicode::to_lower(text);
  if (lowered == "json") return ResponseFormat::Json;
  if (lowered == "csv") return ResponseFormat::Csv;
  if (lowered == "table") return ResponseFormat::Table;
  if (lowered == "parquet") return ResponseFormat::Parquet;
  return Err{"Invalid response format: " + std::string(text) + std::string(kFormatError)};
}

std::string_view format_name(ResponseFormat format) noexcept {
  switch (format) {
    case ResponseFormat::Json: return "Json";
    case ResponseFormat::Csv: return "Csv";
    case ResponseFormat::Table: return "Table";
    case ResponseFormat::Parquet: return "Parquet";
  }
  return "Json";
}

std::string_view accept_header(ResponseFormat format) noexcept {
  switch (format) {
    case ResponseFormat::Json: return "application/json";
    case ResponseFormat::Csv: return "text/csv";
    case ResponseFormat::Table: return "text/plain";
    case ResponseFormat::Parquet: return "application/parquet";
  }
  return "application/json";
}

Result<std::string, std::string> write_request_body(std::span<const Node> graph_nodes, std::string_view target_node_name,
                                                    const Params& params, const std::optional<std::string>& output) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("graph_nodes");
  w.begin_array();
  for (const Node& node : graph_nodes) VORAM_TRY(voram_client::write_json(w, node));
  w.end_array();
  w.key("target_node_name");
  w.string(target_node_name);
  w.key("params");
  w.begin_object();
  for (const auto& [name, value] : params) {
    w.key(name);
    w.value(value);
  }
  w.end_object();
  if (output) {
    w.key("output");
    w.string(*output);
  }
  w.end_object();
  return std::move(w).take();
}

std::string json_answer_error(const json::Error& error) {
  return "Failed to parse JSON response: error decoding response body: " + error.to_string();
}

// ------------------------------------------------------------------ the client

VoramApiClient::VoramApiClient(VoramClientConfig settings, oidc_client::HttpClientHandle transport)
    : settings_(std::move(settings)), transport_(std::move(transport)), tokens_(std::make_unique<TokenSources>()) {}

VoramApiClient::~VoramApiClient() = default;

std::string_view VoramApiClient::auth_label() const noexcept { return tokens_->label; }

Result<std::shared_ptr<VoramApiClient>, ClientError> VoramApiClient::build(VoramClientConfig settings) {
  oidc_client::HttpClientOptions options;
  options.default_headers.push_back({"content-type", "application/json"});
  options.timeout = http::seconds_limit(settings.timeout_seconds);
  options.accept_invalid_certs = settings.tls_no_verify;
  auto transport = oidc_client::make_http_client(std::move(options));
  if (!transport) return Err{ClientError{false, "Failed to create HTTP client: " + transport.error()}};

  std::shared_ptr<VoramApiClient> client(new VoramApiClient(std::move(settings), std::move(*transport)));
  const VoramClientConfig& s = client->settings_;
  TokenSources& tokens = *client->tokens_;
  if (s.auth_token) {
    tokens.label = "static token";
  } else if (s.oauth_client_id) {
    oidc_client::OAuthConfig oauth{*s.oauth_client_id, s.oauth_issuer, s.oauth_token_endpoint,
                                   s.oauth_authorize_endpoint, s.oauth_client_secret, s.oauth_scopes};
    tokens.oauth = std::make_unique<oidc_client::CachedTokenProvider>(std::move(oauth), client->transport_);
    tokens.label = "OAuth";
  } else if (auto current = voramctl::current_context()) {
    // The context's issuer is read only here: one that holds a NUL character is refused now, not
    // requested cut short once a token needs a refresh.
    if (current->context.oidc && settings::holds_nul(current->context.oidc->issuer)) {
      return Err{ClientError{
          true, settings::nul_url_message("oauth_issuer", "the issuer of voramctl context '" + current->name + "'")}};
    }
    tokens.voramctl = std::make_unique<voramctl::VoramctlCredentialProvider>(
        std::move(current->name), std::move(current->config_dir), std::move(current->context.oidc), client->transport_);
    tokens.label = "voramctl credentials";
  }
  return client;
}

void VoramApiClient::log_created() const {
  const VoramClientConfig& s = settings_;
  VORAM_LOG_INFO(kApiClientTarget, "Voram API client created — server=" + http::redact_password(s.url) +
                                       ", timeout=" + std::to_string(s.timeout_seconds) + "s, auth=" +
                                       std::string(tokens_->label) +
                                       ", tls_verify=" + (s.tls_no_verify ? "false" : "true"));
}

Result<std::optional<std::string>, std::string> VoramApiClient::resolve_auth_header(
    const std::optional<std::string>& api_token_override, std::optional<std::chrono::milliseconds> call_limit) const {
  const std::string invalid(http::kInvalidHeaderValue);
  if (api_token_override) {
    if (!http::valid_header_value(*api_token_override)) return Err{"Invalid auth token override: " + invalid};
    return std::optional<std::string>(*api_token_override);
  }
  if (settings_.auth_token) {
    if (!http::valid_header_value(*settings_.auth_token)) return Err{"Invalid auth token: " + invalid};
    return std::optional<std::string>(*settings_.auth_token);
  }
  if (tokens_->oauth) {
    auto token = tokens_->oauth->get_token();
    if (!token) return Err{"OAuth token acquisition failed: " + token.error().to_string()};
    std::string value = "Bearer " + *token;
    if (!http::valid_header_value(value)) return Err{"Invalid OAuth token value: " + invalid};
    return std::optional<std::string>(std::move(value));
  }
  if (tokens_->voramctl) {
    auto value = tokens_->voramctl->get_token(call_limit, http::seconds_limit(settings_.timeout_seconds));
    if (!value) return Err{"voramctl token acquisition failed: " + value.error()};
    if (!http::valid_header_value(*value)) return Err{"Invalid voramctl token value: " + invalid};
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>();
}

Result<ApiResponse, std::string> VoramApiClient::send_single_calculation(std::span<const Node> graph_nodes,
                                                                         std::string_view target_node_name,
                                                                         const Params& params,
                                                                         const std::optional<std::string>& output,
                                                                         ResponseFormat format,
                                                                         const RequestOverrides& overrides) const {
  std::string_view base = overrides.url ? *overrides.url : settings_.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  oidc_client::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base) + std::string(kCalculatePath);
  const std::string shown = http::redact_password(request.url);

  VORAM_LOG_INFO(kApiClientTarget, "POST " + shown + " — target=" + std::string(target_node_name) +
                                       ", nodes=" + std::to_string(graph_nodes.size()) +
                                       ", format=" + std::string(format_name(format)));
  if (!params.empty() && voram_log::enabled(voram_log::Level::Debug)) {
    std::string names = "  params: [";
    bool first = true;
    for (const auto& entry : params) {
      if (!first) names += ", ";
      first = false;
      voram_client::text::append_debug_str(names, entry.first);
    }
    names += "]";
    VORAM_LOG_DEBUG(kApiClientTarget, names);
  }

  // A fault found while the request is put together fails it only when it would be sent, after
  // the Authorization value has been resolved.
  std::optional<std::string> fault = request_url_fault(request.url);
  if (auto body = write_request_body(graph_nodes, target_node_name, params, output)) {
    request.body = std::move(*body);
  } else if (!fault) {
    fault = std::move(body).error();
  }
  request.headers.push_back({"content-type", "application/json"});
  const std::uint64_t limit = overrides.timeout_seconds ? *overrides.timeout_seconds : settings_.timeout_seconds;
  if (overrides.timeout_seconds) request.timeout = http::seconds_limit(limit);

  std::optional<std::string> authorization = VORAM_TRY(resolve_auth_header(overrides.api_token, request.timeout));
  // An interruption held back while a token request finished takes effect now: nothing is sent.
  if (oidc_client::interrupt::fired()) return Err{std::string(oidc_client::interrupt::kInterrupted)};
  if (authorization) request.headers.push_back({"authorization", std::move(*authorization)});
  if (settings_.tenant) {
    if (!fault && !http::valid_header_value(*settings_.tenant)) fault = std::string(http::kInvalidHeaderValue);
    request.headers.push_back({"x-tenant-id", *settings_.tenant});
  }
  request.headers.push_back({"accept", std::string(accept_header(format))});

  auto sent = [&]() -> Result<oidc_client::HttpResponse, std::string> {
    if (fault) return Err{"builder error: " + *fault};
    if (limit == 0) return Err{std::string(kZeroTimeLimit)};
    return transport_->send(request);
  }();
  if (!sent) {
    VORAM_LOG_WARN(kApiClientTarget, "Request to " + shown + " failed: " + sent.error());
    return Err{"Request failed: " + sent.error()};
  }
  oidc_client::HttpResponse& response = *sent;
  const std::string status = http::status_text(response.status);
  VORAM_LOG_DEBUG(kApiClientTarget, "Response from " + shown + " — status=" + status);
  if (response.status < 200 || response.status > 299) {
    const std::string body = http::decode_text(response.header("content-type"), response.body);
    VORAM_LOG_WARN(kApiClientTarget, "API request failed — url=" + shown + ", status=" + status + ", body=" + body);
    return Err{"API request failed with status " + status + ": " + body};
  }

  ApiResponse answer;
  answer.body = std::move(response.body);
  switch (format) {
    case ResponseFormat::Json:
      answer.kind = ApiResponse::Kind::Json;
      break;
    case ResponseFormat::Csv:
    case ResponseFormat::Table:
      answer.kind = ApiResponse::Kind::Text;
      answer.charset = http::charset_of(response.header("content-type"));
      break;
    case ResponseFormat::Parquet:
      answer.kind = ApiResponse::Kind::Bytes;
      break;
  }
  return answer;
}

}  // namespace voram_engine

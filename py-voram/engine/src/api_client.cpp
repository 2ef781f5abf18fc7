#include "voram_engine/api_client.hpp"

#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/node_serialization.hpp"
#include "voram_client/text.hpp"
#include "voram_engine/unicode.hpp"
#include "voram_engine/url.hpp"
#include "voram_log/log.hpp"

namespace voram_engine {

using voram_client::Err;
using voram_client::Node;
using voram_client::Result;
namespace json = voram_client::json;

// The authorisation source chosen when the client was built.
class TokenSources {
 public:
  std::string_view label = "none";
};

namespace {

constexpr std::string_view kFormatError = ". Must be one of: json, csv, table, parquet";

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

// ------------------------------------------------------------------ the client

VoramApiClient::VoramApiClient(VoramClientConfig settings, std::shared_ptr<http::Client> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)), tokens_(std::make_unique<TokenSources>()) {}

VoramApiClient::~VoramApiClient() = default;

std::string_view VoramApiClient::auth_label() const noexcept { return tokens_->label; }

Result<std::shared_ptr<VoramApiClient>, std::string> VoramApiClient::build(VoramClientConfig settings) {
  http::ClientOptions options;
  options.default_headers.push_back({"content-type", "application/json"});
  options.timeout_ms = http::seconds_to_ms(settings.timeout_seconds);
  options.accept_invalid_certs = settings.tls_no_verify;
  auto transport = http::Client::create(std::move(options));
  if (!transport) return Err{"Failed to create HTTP client: " + transport.error()};

  std::shared_ptr<VoramApiClient> client(new VoramApiClient(std::move(settings), std::move(*transport)));
  const VoramClientConfig& s = client->settings_;
  if (s.auth_token) {
    client->tokens_->label = "static token";
  }
  VORAM_LOG_INFO(kApiClientTarget, "Voram API client created — server=" + url::redact_password(s.url) +
                                       ", timeout=" + std::to_string(s.timeout_seconds) + "s, auth=" +
                                       std::string(client->auth_label()) +
                                       ", tls_verify=" + (s.tls_no_verify ? "false" : "true"));
  return client;
}

Result<std::optional<std::string>, std::string> VoramApiClient::resolve_auth_header(
    const std::optional<std::string>& api_token_override) const {
  const std::string invalid(http::kInvalidHeaderValue);
  if (api_token_override) {
    if (!http::valid_header_value(*api_token_override)) return Err{"Invalid auth token override: " + invalid};
    return std::optional<std::string>(*api_token_override);
  }
  if (settings_.auth_token) {
    if (!http::valid_header_value(*settings_.auth_token)) return Err{"Invalid auth token: " + invalid};
    return std::optional<std::string>(*settings_.auth_token);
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
  http::Request request;
  request.method = "POST";
  request.url = std::string(base) + std::string(kCalculatePath);
  const std::string shown = url::redact_password(request.url);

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

  if (auto body = write_request_body(graph_nodes, target_node_name, params, output)) {
    request.body = std::move(*body);
  } else {
    request.build_error = std::move(body).error();
  }
  request.headers.push_back({"content-type", "application/json"});
  if (overrides.timeout_seconds) request.timeout_ms = http::seconds_to_ms(*overrides.timeout_seconds);

  std::optional<std::string> authorization = VORAM_TRY(resolve_auth_header(overrides.api_token));
  if (authorization) request.headers.push_back({"authorization", std::move(*authorization)});
  if (settings_.tenant) request.headers.push_back({"x-tenant-id", *settings_.tenant});
  request.headers.push_back({"accept", std::string(accept_header(format))});

  auto sent = transport_->send(request);
  if (!sent) {
    VORAM_LOG_WARN(kApiClientTarget, "Request to " + shown + " failed: " + sent.error());
    return Err{"Request failed: " + sent.error()};
  }
  http::Response& response = *sent;
  const std::string status = http::status_text(response.status);
  VORAM_LOG_DEBUG(kApiClientTarget, "Response from " + shown + " — status=" + status);
  if (response.status < 200 || response.status > 299) {
    const std::string body = http::decode_text(response);
    VORAM_LOG_WARN(kApiClientTarget, "API request failed — url=" + shown + ", status=" + status + ", body=" + body);
    return Err{"API request failed with status " + status + ": " + body};
  }

  ApiResponse answer;
  switch (format) {
    case ResponseFormat::Json: {
      auto value = json::parse(response.body);
      if (!value) return Err{"Failed to parse JSON response: error decoding response body: " + value.error().to_string()};
      answer.kind = ApiResponse::Kind::Json;
      if (value->is_object()) {
        if (json::Value* result = value->as_object().find("result")) {
          answer.json = std::move(*result);
          break;
        }
      }
      answer.json = std::move(*value);
      break;
    }
    case ResponseFormat::Csv:
    case ResponseFormat::Table:
      answer.kind = ApiResponse::Kind::Text;
      answer.data = http::decode_text(response);
      break;
    case ResponseFormat::Parquet:
      answer.kind = ApiResponse::Kind::Bytes;
      answer.data = std::move(response.body);
      break;
  }
  return answer;
}

}  // namespace voram_engine

// The engine client of one configuration: one HTTP client with its connections, the choice of
// authorisation, and one POST per calculation whose answer is read by the requested format.
//
// Every log record has the target `_voram_native::api_client`. No record holds a token or a
// parameter value; URLs are shown with any password hidden.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/node.hpp"
#include "voram_client/result.hpp"
#include "oidc_client/http_client.hpp"
#include "voram_engine/settings.hpp"

namespace voram_engine {

inline constexpr std::string_view kApiClientTarget = "_voram_native::api_client";
inline constexpr std::string_view kCalculatePath = "/api/v1/calculate/single";

enum class ResponseFormat { Json, Csv, Table, Parquet };

// "json", "csv", "table" or "parquet" after full lower-casing (white space is not removed).
voram_client::Result<ResponseFormat, std::string> response_format_from_str(std::string_view text);
// Json, Csv, Table or Parquet.
std::string_view format_name(ResponseFormat format) noexcept;
std::string_view accept_header(ResponseFormat format) noexcept;

struct RequestOverrides {
  std::optional<std::string> url;
  std::optional<std::string> api_token;
  std::optional<std::uint64_t> timeout_seconds;
};

// Request parameters, in ascending byte order of their names.
using Params = std::map<std::string, voram_client::json::Value>;

// The compact JSON body {"graph_nodes", "target_node_name", "params", "output" (when present)};
// fails with the message of a node that cannot be written.
voram_client::Result<std::string, std::string> write_request_body(std::span<const voram_client::Node> graph_nodes,
                                                                    std::string_view target_node_name,
                                                                    const Params& params,
                                                                    const std::optional<std::string>& output);

// One answer, its body as received: JSON text (Json), a text (Csv, Table) or bytes (Parquet).
// The body is read and decoded only when it becomes a Python object, in one pass with the
// interpreter lock held, so that nothing is read or copied twice.
struct ApiResponse {
  enum class Kind { Json, Text, Bytes };
  Kind kind = Kind::Json;
  std::string body;
  // Of a text: the charset its content type names, as `http::decode_as` takes it; absent for
  // UTF-8.
  std::optional<std::string> charset;
};

// "Failed to parse JSON response: error decoding response body: {}", the error with its position:
// a JSON answer that is not JSON.
std::string json_answer_error(const voram_client::json::Error& error);

// Why a configuration gives no engine client: a setting in effect is refused (`refused_setting`:
// the message is the caller's ValueError), or something failed (the message a caller puts its
// prefix before).
struct ClientError {
  bool refused_setting = false;
  std::string message;
};

class TokenSources;

class VoramApiClient {
 public:
  // Builds the HTTP client and chooses the authorisation source; fails with "Failed to create
  // HTTP client: {}", or refuses a voramctl issuer that holds a NUL character (the settings'
  // `nul_url_message`). Writes no log record: the builder writes `log_created` once it holds no
  // lock (a record may run Python code, and another thread may fork meanwhile).
  static voram_client::Result<std::shared_ptr<VoramApiClient>, ClientError> build(VoramClientConfig settings);

  // The Info record "Voram API client created — ..." of a new client.
  void log_created() const;

  VoramApiClient(const VoramApiClient&) = delete;
  VoramApiClient& operator=(const VoramApiClient&) = delete;
  ~VoramApiClient();

  // One POST of the calculation; blocks until the answer is read. The error is the message the
  // entry points put their prefix in front of.
  voram_client::Result<ApiResponse, std::string> send_single_calculation(std::span<const voram_client::Node> graph_nodes,
                                                                         std::string_view target_node_name,
                                                                         const Params& params,
                                                                         const std::optional<std::string>& output,
                                                                         ResponseFormat format,
                                                                         const RequestOverrides& overrides) const;

  // The Authorization value of one request: the per-call token, the static token, an OAuth
  // token, the voramctl credentials, or none. `call_limit` is the request's own time limit, when
  // the call gives one: it bounds the voramctl source's waits for other refreshes, never a
  // request of a refresh.
  voram_client::Result<std::optional<std::string>, std::string> resolve_auth_header(
      const std::optional<std::string>& api_token_override,
      std::optional<std::chrono::milliseconds> call_limit) const;

  const VoramClientConfig& settings() const noexcept { return settings_; }
  // "static token", "OAuth", "voramctl credentials" or "none".
  std::string_view auth_label() const noexcept;

 private:
  VoramApiClient(VoramClientConfig settings, oidc_client::HttpClientHandle transport);

  VoramClientConfig settings_;
  // Shared with the token source, whose token requests go through it too.
  oidc_client::HttpClientHandle transport_;
  std::unique_ptr<TokenSources> tokens_;
};

}  // namespace voram_engine

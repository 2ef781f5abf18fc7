// The HTTP client of one engine configuration, over libcurl.
//
// One `Client` keeps its connections between requests (a pool of transfer handles, each keeping
// its own connections, and a share of DNS and TLS session caches), applies its default headers
// and its total time limit to every request, verifies servers against the system's CA store
// unless told to accept any certificate, and takes proxies from the environment (http_proxy,
// https_proxy, no_proxy). Redirects are not followed. `send` blocks the calling thread until the
// whole answer is read; any number of threads may send through one client at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/result.hpp"

namespace voram_engine::http {

struct Header {
  std::string name;
  std::string value;
};

struct ClientOptions {
  // Sent with every request unless the request sets a header of the same name.
  std::vector<Header> default_headers;
  // Total time limit of each exchange (connection, sending, reading), in milliseconds; absent:
  // none. Zero fails every request at once.
  std::optional<std::uint64_t> timeout_ms;
  bool accept_invalid_certs = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Replaces the client's time limit for this request.
  std::optional<std::uint64_t> timeout_ms;
  // A fault found while the request was being put together; sending fails with it.
  std::optional<std::string> build_error;
};

struct Response {
  int status = 0;
  std::optional<std::string> content_type;
  std::string body;
};

// "{code} {reason}", e.g. "404 Not Found".
std::string status_text(int status);

// A header value may hold visible ASCII, tabs and bytes from 0x80; no other control byte.
bool valid_header_value(std::string_view value) noexcept;
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// The body as text, decoded by the charset that the content type names (UTF-8 when it names
// none or one that is unknown), undecodable bytes replaced by U+FFFD.
std::string decode_text(const Response& response);

// Seconds as milliseconds, saturating.
std::uint64_t seconds_to_ms(std::uint64_t seconds) noexcept;

class Client {
 public:
  // Fails with the description of what could not be set up.
  static voram_client::Result<std::shared_ptr<Client>, std::string> create(ClientOptions options);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Sends the request and reads the whole answer. Any status is an answer; the error is the
  // description of a request that could not be built or sent, or got no answer in time.
  voram_client::Result<Response, std::string> send(const Request& request) const;

  const ClientOptions& options() const noexcept { return options_; }

 private:
  struct Shared;
  explicit Client(ClientOptions options, std::unique_ptr<Shared> shared);
  void* take_handle() const;
  void return_handle(void* handle) const;

  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<void*> idle_;
};

}  // namespace voram_engine::http

// The HTTP client handle that token requests go through.
//
// The engine client owns one client (its connection pool, total time limit and TLS setting) and
// lends it to its token source, so token requests share those settings. `HttpClient` is the
// interface the token code needs; `make_http_client` builds the libcurl implementation.
//
// Calls block the calling thread until the whole answer is read; one client may be used by many
// threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/result.hpp"

namespace oidc_client {

template <class T, class E>
using Result = voram_client::Result<T, E>;
using voram_client::Err;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", ...
  std::string url;
  // Sent after the client's default headers; a header named here replaces a default header of
  // the same name (names compared without regard to ASCII case).
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty or when the method is POST
  // The total time limit of this request in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
  // The request spends a single-use credential (a refresh token): once it is sent, the calling
  // thread's first interruption is held back until it ends (`interrupt::Hold`), since its answer
  // holds the only copy of the credential that replaces the one spent. Before it is sent, and at a
  // second interruption, it ends at once like any other.
  bool finish_once_sent = false;
};

struct HttpResponse {
  long status = 0;
  // The headers of the final answer, in the order received (interim 1xx answers dropped).
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name (ASCII case ignored), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request and reads the whole answer, whatever its status. The error is the
  // client's description of a transport failure: an unusable URL or scheme, a connection, TLS
  // or protocol failure, or the time limit reached.
  virtual Result<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

struct HttpClientOptions {
  // Sent with every request unless the request names the header itself. libcurl adds
  // "Accept: */*" where neither names an Accept header.
  std::vector<HttpHeader> default_headers;
  // Total time limit of each request (connection, sending and reading the answer); none when
  // absent.
  std::optional<std::chrono::milliseconds> timeout;
  // Accept any server certificate and host name. Off: certificates are verified against the
  // system CA store.
  bool accept_invalid_certs = false;
  // Follow redirects (at most 10, http and https only).
  bool follow_redirects = false;
};

// The libcurl client: http and https only, proxies from the environment, idle connections kept
// between requests and reused, no signals. The error is libcurl's description of why the
// client could not be made.
Result<HttpClientHandle, std::string> make_http_client(HttpClientOptions options);

// The failure text of a request refused, or left unfinished, because the process is exiting.
inline constexpr std::string_view kProcessExiting = "the process is exiting";

// What the process's exit does before OpenSSL frees its global state (the first
// make_http_client registers it to run then): from now on no client of this process calls into
// libcurl again. A transfer in flight is left unfinished at its next poll (its request fails with
// kProcessExiting; its handles and connection are left as they are), and every later request
// fails at once with kProcessExiting without sending anything. Waits until no other thread is
// inside libcurl, or `longest_wait` has passed; true when none is. For good: nothing undoes it.
bool stop_transfers(std::chrono::milliseconds longest_wait) noexcept;

}  // namespace oidc_client

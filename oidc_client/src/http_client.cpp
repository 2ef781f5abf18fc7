#include "oidc_client/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "libcurl_calls.hpp"
#include "oidc_client/interrupt.hpp"
#include "oidc_client/process.hpp"
#include "oidc_client/redact.hpp"

namespace oidc_client {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A name or value that could end the header line early, or start another one.
bool breaks_header_line(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// A body that cannot grow ends the transfer (a write error) rather than throwing through libcurl.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

// The body's room is taken at once from the length an answer announces, so that a large answer
// is received without growing and copying its buffer again and again. An announced length is
// only trusted so far: beyond that the buffer grows as the bytes arrive.
void reserve_body(std::string& body, std::string_view length) {
  constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec != std::errc() || end != length.data() + length.size() || !body.empty()) return;
  try {
    body.reserve(static_cast<std::size_t>(std::min(n, kMostReserved)));
  } catch (const std::exception&) {
    // Without the room the body grows as it arrives.
  }
}

// Keeps the header lines of the last answer: a status line starts a new answer (an interim
// 1xx answer, or the next hop of a redirect).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      response->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (iequals(name, "content-length")) reserve_body(response->body, value);
      response->headers.push_back(HttpHeader{std::string(name), std::string(value)});
    }
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One pooled transfer: an easy handle driven through a multi handle of its own, which keeps the
// open connections, DNS entries and TLS sessions between requests. Driving it ourselves (rather
// than curl_easy_perform) lets a waiting thread notice an interruption within a poll interval.
struct Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  static std::optional<Transfer> make() {
    Transfer t{curl_multi_init(), curl_easy_init()};
    if (t.multi != nullptr && t.easy != nullptr) return t;
    t.close();
    return std::nullopt;
  }
  void close() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }
};

// libcurl sends a request again on a new connection when a reused one dies before any answer
// arrives; but the server may have read the request and acted on it (run a calculation) by
// then. Every attempt to send passes this callback once its connection is ready, so all but the
// first are refused. A kept connection found dead before anything was sent is replaced before
// the first attempt, which stays allowed.
struct SendOnce {
  int attempts = 0;

  static int before_sending(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                            int /*local_port*/) {
    return ++static_cast<SendOnce*>(user)->attempts == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }
};

// libcurl's description of a failure may quote a URL it refuses whole, however malformed: a
// proxy's, which it reads from the environment anew for each transfer, or the request's own.
std::string describe_failure(const char* description, std::string_view url) {
  std::vector<std::string_view> proxies;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* value = std::getenv(name)) proxies.emplace_back(value);
  return redact_passwords_in(description, std::span(&url, 1), proxies);
}

constexpr std::string_view kSentOnce =
    "the connection closed after the request was sent; it is not sent again";

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  ~CurlHttpClient() override {
    // Once the process exits the idle transfers are left open: it is ending.
    const libcurl_calls::Call call;
    if (!call.admitted()) return;
    // Only this process's transfers: a pool inherited across fork() is never touched.
    for (Transfer& t : pool_->idle) t.close();
  }

  Result<HttpResponse, std::string> send(const HttpRequest& request) override {
    // libcurl reads the URL as a C string: one holding a NUL would be requested as the part before it.
    if (request.url.find('\0') != std::string::npos) return Err{std::string("the URL holds a NUL character")};
    if (interrupt::requested()) return Err{std::string(interrupt::kInterrupted)};
    const libcurl_calls::Call call;
    if (!call.admitted()) return Err{std::string(kProcessExiting)};
    std::optional<Transfer> transfer = take_transfer();
    if (!transfer) return Err{std::string("cannot create a transfer handle")};
    bool reusable = true;
    auto result = perform(*transfer, request, reusable);
    // Once the process exits a transfer is neither kept nor closed, whether or not it ended:
    // resetting or closing it may run a TLS shutdown, and the process is ending.
    if (libcurl_calls::exiting()) return result;
    if (reusable) {
      give_back(*transfer);
    } else {
      transfer->close();
    }
    return result;
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;

  // The idle transfers with their open connections and TLS sessions. Each process has its own:
  // after fork() the child never uses (or closes) a connection its parent goes on using.
  struct Pool {
    std::mutex mutex;
    std::vector<Transfer> idle;  // guarded by `mutex`
  };

  std::optional<Transfer> take_transfer() {
    Pool& pool = pool_.get();
    {
      std::lock_guard lock(pool.mutex);
      if (!pool.idle.empty()) {
        Transfer t = pool.idle.back();
        pool.idle.pop_back();
        return t;
      }
    }
    return Transfer::make();
  }

  // A returned transfer keeps its open connections for the next request.
  void give_back(Transfer& t) {
    curl_easy_reset(t.easy);
    Pool& pool = pool_.get();
    {
      std::lock_guard lock(pool.mutex);
      if (pool.idle.size() < kMaxIdle) {
        pool.idle.push_back(t);
        return;
      }
    }
    t.close();
  }

  // Why a transfer stopped before its end: the calling thread was interrupted (the transfer is left
  // half done and must not be reused), or the process is exiting (the transfer is left as it is,
  // inside its multi handle, and libcurl is not called again).
  enum class Stopped { No, Interrupted, Exiting };

  // Runs the transfer to its end, or until it is stopped (`stopped` says why). Every wait ends
  // within a poll interval, so that an exit or an interruption is noticed soon; a wait ends at
  // once when a socket is ready. A request that must finish once sent holds the first
  // interruption back from the moment it is sent.
  static CURLcode drive(Transfer& t, Stopped& stopped, const SendOnce& send_once, bool finish_once_sent) {
    if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    std::optional<interrupt::Hold> hold;
    for (;;) {
      if (libcurl_calls::exiting()) {
        stopped = Stopped::Exiting;
        return CURLE_ABORTED_BY_CALLBACK;
      }
      int running = 0;
      if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(t.multi, &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy) code = message->data.result;
        }
        break;
      }
      if (finish_once_sent && !hold && send_once.attempts > 0) hold.emplace();
      if (interrupt::requested()) {
        stopped = Stopped::Interrupted;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(interrupt::kPollInterval.count()), nullptr) !=
          CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
    curl_multi_remove_handle(t.multi, t.easy);
    return code;
  }

  Result<HttpResponse, std::string> perform(Transfer& transfer, const HttpRequest& request, bool& reusable) {
    CURL* h = transfer.easy;
    Slist headers;
    auto append_line = [&](const std::string& line) -> bool {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      (void)headers.release();
      headers.reset(next);
      return true;
    };
    auto add_header = [&](const HttpHeader& header) -> bool {
      if (breaks_header_line(header.name) || breaks_header_line(header.value)) return false;
      // "Name;" is libcurl's spelling of a header sent with an empty value.
      return append_line(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    };
    for (const HttpHeader& d : options_.default_headers) {
      const bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                          [&](const HttpHeader& r) { return iequals(r.name, d.name); });
      if (!overridden && !add_header(d)) return Err{std::string("invalid header value")};
    }
    for (const HttpHeader& r : request.headers)
      if (!add_header(r)) return Err{std::string("invalid header value")};
    // No "Expect: 100-continue" round trip before a large body ("Name:" removes a header).
    if (!append_line("Expect:")) return Err{std::string("out of memory")};

    char error_buffer[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    SendOnce send_once;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    const auto timeout = request.timeout ? request.timeout : options_.timeout;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout ? static_cast<long>(std::max<std::int64_t>(timeout->count(), 1)) : 0L);
    if (options_.accept_invalid_certs) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &SendOnce::before_sending);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &send_once);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);

    Stopped stopped = Stopped::No;
    const CURLcode code = drive(transfer, stopped, send_once, request.finish_once_sent);
    if (stopped == Stopped::Exiting) return Err{std::string(kProcessExiting)};
    if (code != CURLE_OK) {
      // An aborted transfer may leave its connection mid-request: it is closed, never reused.
      const bool interrupted = stopped == Stopped::Interrupted;
      reusable = !interrupted && code != CURLE_OUT_OF_MEMORY;
      if (interrupted) return Err{std::string(interrupt::kInterrupted)};
      if (send_once.attempts > 1) return Err{std::string(kSentOnce)};
      return Err{describe_failure(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code), request.url)};
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

  HttpClientOptions options_;
  process::PerProcess<Pool> pool_;
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<HttpClientHandle, std::string> make_http_client(HttpClientOptions options) {
  const CURLcode init = libcurl_calls::set_up();
  if (init != CURLE_OK) return Err{std::string(curl_easy_strerror(init))};
  return HttpClientHandle(std::make_shared<CurlHttpClient>(std::move(options)));
}

}  // namespace oidc_client

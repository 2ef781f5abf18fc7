#include "voram_engine/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <climits>
#include <limits>

#include "voram_engine/unicode.hpp"
#include "voram_engine/url.hpp"

namespace voram_engine::http {

using voram_client::Err;
using voram_client::Result;

namespace {

// Idle transfer handles kept per client beyond those in use.
constexpr std::size_t kMaxIdleHandles = 32;

// libcurl's process-wide set-up, done once before the first client and never undone.
bool global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

std::string header_line(const Header& h) {
  // An empty value is written "Name;": "Name:" alone would remove the header.
  return h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  try {
    body->append(data, size * count);
  } catch (...) {
    return 0;  // aborts the transfer
  }
  return size * count;
}

std::string describe(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "error sending request: " + text;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = unicode::trim(rest.substr(0, next));
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !iequals(unicode::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = unicode::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// The iconv name of a charset label; Latin-1 and ASCII labels mean windows-1252, as browsers read
// them. Empty for UTF-8.
std::string iconv_name(std::string label) {
  for (char& c : label) c = ascii_lower(c);
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return {};
  static constexpr std::string_view kWindows1252[] = {
      "ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "cp819", "ibm819",
      "iso-ir-100", "csisolatin1", "iso88591", "iso_8859-1:1987", "x-cp1252", "cp1252", "windows-1252"};
  for (std::string_view name : kWindows1252) {
    if (label == name) return "CP1252";
  }
  return label;
}

std::optional<std::string> convert_to_utf8(const std::string& body, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (done == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An undecodable or truncated sequence: one replacement character, then go on.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

struct Client::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

std::string status_text(int status) {
  std::string_view reason;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  return std::to_string(status) + " " + std::string(reason);
}

bool valid_header_value(std::string_view value) noexcept {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string decode_text(const Response& response) {
  std::optional<std::string> charset = response.content_type ? charset_of(*response.content_type) : std::nullopt;
  if (charset) {
    const std::string name = iconv_name(*charset);
    if (!name.empty()) {
      if (auto text = convert_to_utf8(response.body, name)) return std::move(*text);
    }
  }
  return unicode::lossy_utf8(response.body);
}

std::uint64_t seconds_to_ms(std::uint64_t seconds) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

Result<std::shared_ptr<Client>, std::string> Client::create(ClientOptions options) {
  if (!global_init()) return Err{std::string("libcurl could not be initialised")};
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return Err{std::string("libcurl could not make a share handle")};
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(shared)));
}

Client::Client(ClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

Client::~Client() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* Client::take_handle() const {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void Client::return_handle(void* handle) const {
  {
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<Response, std::string> Client::send(const Request& request) const {
  if (request.build_error) return Err{"builder error: " + *request.build_error};
  auto parsed = url::parse(request.url);
  if (!parsed) return Err{"builder error: " + parsed.error()};
  if (parsed->scheme != "http" && parsed->scheme != "https") return Err{std::string("builder error: URL scheme is not allowed")};
  if (!parsed->host || parsed->host->empty()) return Err{std::string("builder error: URL has no host")};

  // The request's headers win over default headers of the same name.
  SList headers;
  bool listed = true;
  for (const Header& h : options_.default_headers) {
    bool overridden = false;
    for (const Header& own : request.headers) overridden = overridden || iequals(own.name, h.name);
    if (!overridden) listed = listed && headers.append(header_line(h));
  }
  for (const Header& h : request.headers) {
    if (!valid_header_value(h.value)) return Err{"builder error: " + std::string(kInvalidHeaderValue)};
    listed = listed && headers.append(header_line(h));
  }
  // No "Expect: 100-continue" round trip before a larger body.
  listed = listed && headers.append("Expect:");
  if (!listed) return Err{std::string("builder error: out of memory")};

  const std::optional<std::uint64_t> timeout_ms = request.timeout_ms ? request.timeout_ms : options_.timeout_ms;
  if (timeout_ms && *timeout_ms == 0) {
    return Err{std::string("error sending request: Operation timed out after 0 milliseconds with 0 bytes received")};
  }

  CURL* handle = static_cast<CURL*>(take_handle());
  if (handle == nullptr) return Err{std::string("error sending request: libcurl could not make a transfer")};
  struct Return {
    const Client* client;
    CURL* handle;
    ~Return() { client->return_handle(handle); }
  } give_back{this, handle};
  curl_easy_reset(handle);

  const std::string href = parsed->href();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Response response;
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, href.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  if (timeout_ms && *timeout_ms <= static_cast<std::uint64_t>(LONG_MAX)) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(*timeout_ms));
  }
  if (options_.accept_invalid_certs) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(handle);
  // The handle keeps pointers into this frame's lists and buffers: drop them before reuse.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) return Err{describe(code, error_buffer)};
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    response.content_type = std::string(content_type);
  }
  return response;
}

}  // namespace voram_engine::http

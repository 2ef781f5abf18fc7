// The connection settings of the engine client and their loading.
//
// Settings come in layers, later ones winning: built-in defaults, one TOML file (its `engine`
// table), and the environment variables named `VORAM_API_<setting>` (prefix in any ASCII case),
// whose values are typed. When neither layer names a URL, the server of the `voramctl` current
// context stands in. Loading never fails: an unreadable or malformed file, a missing `engine`
// table or a setting of the wrong type gives the complete defaults, and one warning names the file
// or the environment variable at fault and what is wrong with it (never a value it holds).
//
// A URL setting in effect that holds a NUL character is not dropped but refused, by the caller that
// would use it: loading says where each such value came from (`NulUrls`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace voram_engine {

// The engine URL used when no layer names one.
inline constexpr std::string_view kDefaultEngineUrl = "https://engine.voram.example.com";
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 120;

namespace settings {
class NulUrls;
}

struct VoramClientConfig {
  std::string url = std::string(kDefaultEngineUrl);
  std::uint64_t timeout_seconds = kDefaultTimeoutSeconds;
  std::optional<std::string> auth_token;
  std::optional<std::string> tenant;
  bool tls_no_verify = false;
  std::optional<std::string> oauth_issuer;
  std::optional<std::string> oauth_authorize_endpoint;
  std::optional<std::string> oauth_token_endpoint;
  std::optional<std::string> oauth_client_id;
  std::optional<std::string> oauth_client_secret;
  std::optional<std::vector<std::string>> oauth_scopes;

  // A deep copy; the record owns all its texts, so a copy shares nothing with its source.
  VoramClientConfig clone() const { return *this; }

  // Loads the settings from the process: `config_path` names the TOML file (see `LoadSources`).
  // The URL settings in effect that hold a NUL character are recorded in `nul_urls`, when given.
  static VoramClientConfig load(const std::optional<std::string>& config_path,
                                settings::NulUrls* nul_urls = nullptr);

  friend bool operator==(const VoramClientConfig&, const VoramClientConfig&) = default;
};

namespace settings {

// ------------------------------------------------------------------ layered values

struct Value;
struct Member;
// A table keeps its members in the order they were first set. Its element is a plain struct,
// not a `std::pair`: instantiating the pair asks whether `Value` is default-constructible, whose
// answer (with clang) needs the pair complete.
using Table = std::vector<Member>;
using Array = std::vector<Value>;
// A TOML date, time or date-time: no setting accepts one.
struct DateTime {
  friend bool operator==(DateTime, DateTime) = default;
};

struct Value {
  // Integers that fit a signed 64-bit value are `std::int64_t`; larger ones `std::uint64_t`.
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, DateTime, Array, Table> v;

  const Table* table() const noexcept { return std::get_if<Table>(&v); }
  Table* table() noexcept { return std::get_if<Table>(&v); }
  friend bool operator==(const Value&, const Value&) = default;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Lays `over` onto `base`: tables merge member by member, anything else is replaced whole.
void merge(Value& base, Value over);

// An environment value read as a typed value: true/false, an integer, a decimal fraction, a
// bracketed list, a braced list of key = value pairs, a double-quoted text, or otherwise the
// whole value as it was set, as a text.
Value parse_env_value(std::string_view text);

// The key path of a setting for one environment variable name ("VORAM_API_TIMEOUT_SECONDS" gives
// "engine.timeout_seconds"), or nullopt when the variable is ignored.
std::optional<std::string> engine_env_key(std::string_view name);

// ------------------------------------------------------------------ URLs holding a NUL character

// A URL goes to libcurl as a C string, which ends at the first NUL character: a URL holding one
// would be requested as the part before it. Such a value is refused where it is set, with a message
// that names the setting and where its value came from, never the value.

// The settings that hold a URL, in the order their refusals are reported.
inline constexpr std::string_view kUrlSettings[] = {"url", "oauth_issuer", "oauth_authorize_endpoint",
                                                    "oauth_token_endpoint"};

inline bool holds_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// The ValueError message refusing a value of URL setting `setting` from `where` that holds a NUL
// character: "Invalid API URL: {where} holds a NUL character" for `url`, "Invalid OAuth URL: ..." for
// an OAuth URL.
std::string nul_url_message(std::string_view setting, std::string_view where);

// The URL settings in effect that hold a NUL character, each with where its value came from.
class NulUrls {
 public:
  // `text`, from `where`, becomes the value of `setting` in effect, replacing any found before.
  void set(std::string_view setting, std::string_view text, std::string_view where);
  // The message refusing the first setting found (in the order of `kUrlSettings`), if any.
  std::optional<std::string> refusal() const;

 private:
  std::map<std::string, std::string, std::less<>> where_;  // by setting
};

// ------------------------------------------------------------------ where loading reads

// The server of the voramctl current context, and the context's name.
struct VoramctlServer {
  std::string context;
  std::string server;
};

struct LoadSources {
  // The environment in the operating system's order: (name, value), decoded as UTF-8 with
  // invalid bytes replaced.
  std::vector<std::pair<std::string, std::string>> environment;
  // The working directory; absent when it cannot be determined.
  std::optional<std::filesystem::path> cwd;
  // Whether an entry named voram.toml exists in the working directory.
  bool voram_toml_in_cwd = false;
  // The user's home directory; absent when unknown.
  std::optional<std::filesystem::path> home;
  // The server of the voramctl current context, asked only when no layer names a URL; gives
  // nullopt on any failure.
  std::function<std::optional<VoramctlServer>()> voramctl_server;
  // Told why, when the file and the environment are dropped for the complete defaults.
  std::function<void(std::string_view)> warn;

  // What the process offers now: its environment, working directory and home directory, and
  // the voramctl store under the home directory; warnings go to the native log.
  static LoadSources from_process();
};

// The settings from `sources`; the URL settings in effect that hold a NUL character are recorded
// in `nul_urls`, when given.
VoramClientConfig load(const std::optional<std::string>& config_path, const LoadSources& sources,
                       NulUrls* nul_urls = nullptr);

// The file named by a relative path, searched in `cwd` and then in each parent directory; an
// absolute path is taken as it is. Only a regular file (symbolic links followed) is found.
std::optional<std::filesystem::path> find_config_file(const std::filesystem::path& name,
                                                      const std::optional<std::filesystem::path>& cwd);

}  // namespace settings

}  // namespace voram_engine

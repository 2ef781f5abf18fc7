#include "voram_engine/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "toml.hpp"

#include "voram_client/stack.hpp"
#include "voram_client/text.hpp"
#include "voram_engine/unicode.hpp"
#include "voram_engine/voramctl.hpp"
#include "voram_log/log.hpp"
#include "voramctl_config/store.hpp"

extern char** environ;

namespace voram_engine {

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEnvPrefix = "VORAM_API_";
// Nesting deeper than this in one environment value reads the whole value as a text.
constexpr int kMaxEnvValueDepth = 64;
// The tables an environment variable's key path opens: engine, the setting and one below it.
constexpr std::size_t kMaxKeySegments = 3;
// A configuration file nested deeper than this (tables, arrays and the segments of dotted keys)
// is not read; the TOML reader itself allows no deeper arrays and inline tables.
constexpr std::size_t kMaxTomlDepth = 256;
// A configuration file larger than this is not read, like one that cannot be read.
constexpr std::size_t kMaxTomlFileBytes = std::size_t{16} << 20;
constexpr std::string_view kLogTarget = "_voram_native::config";

Value* find_member(Table& table, std::string_view key) {
  for (auto& [name, value] : table) {
    if (name == key) return &value;
  }
  return nullptr;
}

const Value* find_member(const Table& table, std::string_view key) {
  for (const auto& [name, value] : table) {
    if (name == key) return &value;
  }
  return nullptr;
}

// ------------------------------------------------------------------ typed environment values

bool is_inline_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<Value> scalar_of(std::string_view token) {
  if (token == "true") return Value{true};
  if (token == "false") return Value{false};
  if (token.empty()) return std::nullopt;
  std::string_view digits = token;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    std::int64_t signed_value = 0;
    const std::string text = std::string(negative ? "-" : "") + std::string(digits);
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), signed_value);
    if (ec == std::errc() && p == text.data() + text.size()) return Value{signed_value};
    std::uint64_t unsigned_value = 0;
    if (!negative) {
      auto [q, ec2] = std::from_chars(digits.data(), digits.data() + digits.size(), unsigned_value);
      if (ec2 == std::errc() && q == digits.data() + digits.size()) return Value{unsigned_value};
    }
  }
  // A decimal fraction: digits, then a fraction part and/or an exponent.
  std::size_t i = 0;
  auto run = [&] {
    const std::size_t start = i;
    while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9') ++i;
    return i > start;
  };
  if (!run()) return std::nullopt;
  bool fractional = false;
  if (i < digits.size() && digits[i] == '.') {
    ++i;
    if (!run()) return std::nullopt;
    fractional = true;
  }
  if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    ++i;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) ++i;
    if (!run()) return std::nullopt;
    fractional = true;
  }
  if (i != digits.size() || !fractional) {
    if (!all_digits) return std::nullopt;  // an integer too large for 64 bits reads as a float
  }
  const std::string text(token.front() == '+' ? token.substr(1) : token);
  double value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return Value{value};
}

class EnvValueParser {
 public:
  explicit EnvValueParser(std::string_view text) : s_(text) {}

  // A list, table or quoted text taking the whole input.
  std::optional<Value> whole_structured() {
    auto value = structured(0);
    skip_space();
    if (!value || i_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && is_inline_space(s_[i_])) ++i_;
  }

  std::optional<Value> structured(int depth) {
    if (depth > kMaxEnvValueDepth) return std::nullopt;
    skip_space();
    if (i_ >= s_.size()) return std::nullopt;
    switch (s_[i_]) {
      case '"': {
        auto text = quoted();
        if (!text) return std::nullopt;
        return Value{std::move(*text)};
      }
      case '[': return list(depth);
      case '{': return table(depth);
      default: return std::nullopt;
    }
  }

  // An element of a list or a table: structured, or a bare token up to the next delimiter.
  std::optional<Value> element(int depth, char close) {
    skip_space();
    if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '[' || s_[i_] == '{')) return structured(depth);
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != close) ++i_;
    const std::string_view token = unicode::trim(s_.substr(start, i_ - start));
    if (token.empty()) return std::nullopt;
    if (auto scalar = scalar_of(token)) return scalar;
    return Value{std::string(token)};
  }

  std::optional<std::string> quoted() {
    ++i_;  // the opening quote
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      switch (s_[i_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<Value> list(int depth) {
    ++i_;  // '['
    Array items;
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return Value{std::move(items)};
    }
    for (;;) {
      auto item = element(depth + 1, ']');
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_space();
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_++];
      if (c == ']') return Value{std::move(items)};
      if (c != ',') return std::nullopt;
    }
  }

  std::optional<Value> table(int depth) {
    ++i_;  // '{'
    Table members;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return Value{std::move(members)};
    }
    for (;;) {
      skip_space();
      std::string key;
      if (i_ < s_.size() && s_[i_] == '"') {
        auto text = quoted();
        if (!text) return std::nullopt;
        key = std::move(*text);
      } else {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != '=' && s_[i_] != ',' && s_[i_] != '}') ++i_;
        key = std::string(unicode::trim(s_.substr(start, i_ - start)));
        if (key.empty()) return std::nullopt;
      }
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '=') return std::nullopt;
      ++i_;
      auto value = element(depth + 1, '}');
      if (!value) return std::nullopt;
      if (Value* existing = find_member(members, key)) {
        *existing = std::move(*value);
      } else {
        members.emplace_back(std::move(key), std::move(*value));
      }
      skip_space();
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_++];
      if (c == '}') return Value{std::move(members)};
      if (c != ',') return std::nullopt;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ------------------------------------------------------------------ the file layer

std::optional<Value> from_toml(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    Table members;
    for (const auto& [key, child] : *t) {
      auto value = from_toml(child);
      if (!value) return std::nullopt;
      members.emplace_back(std::string(key.str()), std::move(*value));
    }
    return Value{std::move(members)};
  }
  if (const auto* a = node.as_array()) {
    Array items;
    for (const auto& child : *a) {
      auto value = from_toml(child);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return Value{std::move(items)};
  }
  if (const auto* s = node.as_string()) return Value{std::string(s->get())};
  if (const auto* i = node.as_integer()) return Value{static_cast<std::int64_t>(i->get())};
  if (const auto* f = node.as_floating_point()) return Value{f->get()};
  if (const auto* b = node.as_boolean()) return Value{b->get()};
  if (node.is_date() || node.is_time() || node.is_date_time()) return Value{DateTime{}};
  return std::nullopt;
}

// How deeply a TOML text can nest its tables and arrays, at most: the segments of each table
// header and dotted key, and the arrays and inline tables around a value. Strings and comments
// are skipped. The text need not be valid TOML; the reader judges that.
std::size_t toml_nesting_bound(std::string_view text) {
  struct Open {
    bool table;
    std::size_t depth;  // of the array or inline table itself
  };
  std::vector<Open> open;
  std::size_t deepest = 0;
  std::size_t header_depth = 0;  // of the table the last header opened
  std::size_t value_depth = 0;   // of the value being read
  std::size_t key_segments = 1;
  bool in_key = true;  // at a line's start, or after "{" or "," in an inline table
  std::size_t i = 0;
  auto skip_string = [&] {
    const char quote = text[i];
    const bool multi_line = text.compare(i, 3, std::string(3, quote)) == 0;
    i += multi_line ? 3 : 1;
    while (i < text.size()) {
      if (quote == '"' && text[i] == '\\') {
        i += 2;
      } else if (text[i] == quote && (!multi_line || text.compare(i, 3, std::string(3, quote)) == 0)) {
        i += multi_line ? 3 : 1;
        return;
      } else if (text[i] == '\n' && !multi_line) {
        return;
      } else {
        ++i;
      }
    }
  };
  auto begin_key = [&] {
    in_key = true;
    key_segments = 1;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      skip_string();
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    ++i;
    if (in_key) {
      if (c == '.') {
        ++key_segments;
      } else if (c == '=') {
        value_depth = (open.empty() ? header_depth : open.back().depth) + key_segments;
        deepest = std::max(deepest, value_depth);
        in_key = false;
      } else if (c == '[' && open.empty()) {
        // A table header, or an array of tables ("[[...]]"), which nests one level more.
        std::size_t segments = 1;
        header_depth = 0;
        if (i < text.size() && text[i] == '[') {
          header_depth = 1;
          ++i;
        }
        while (i < text.size() && text[i] != ']' && text[i] != '\n') {
          if (text[i] == '"' || text[i] == '\'') {
            skip_string();
            continue;
          }
          if (text[i] == '.') ++segments;
          ++i;
        }
        header_depth += segments;
        deepest = std::max(deepest, header_depth);
      } else if (c == '}' && !open.empty()) {
        open.pop_back();
        in_key = false;
      } else if (c == '\n' && open.empty()) {
        key_segments = 1;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      open.push_back(Open{c == '{', value_depth});
      value_depth += 1;
      deepest = std::max(deepest, value_depth);
      if (c == '{') begin_key();
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty()) {
      if (open.back().table) {
        begin_key();
      } else {
        value_depth = open.back().depth + 1;
      }
    } else if (c == '\n' && open.empty()) {
      begin_key();
    }
  }
  return deepest;
}

// Where and why the TOML reader refused a text. The reader ends some descriptions with an excerpt
// of the text (", saw ..."), which may be part of a secret: it is left out.
std::string describe(const toml::parse_error& error) {
  std::string_view what = error.description();
  what = what.substr(0, what.find(", saw "));
  return "line " + std::to_string(error.source().begin.line) + ", column " +
         std::to_string(error.source().begin.column) + ": " + std::string(what);
}

std::optional<Value> parse_toml(const std::string& text, const fs::path& file, std::string& problem) {
  try {
    toml::table table = toml::parse(text, file.string());
    return from_toml(table);
  } catch (const toml::parse_error& error) {
    problem = describe(error);
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The file's content as a value, or nullopt when it cannot be read or parsed; `problem` then says
// why, where that is known.
std::optional<Value> read_toml_file(const fs::path& file, std::string& problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot be read: " + std::generic_category().message(errno);
    return std::nullopt;
  }
  // Read in chunks up to one byte past the cap.
  std::string text;
  do {
    const std::size_t old = text.size();
    text.resize(old + 65536);
    in.read(text.data() + old, 65536);
    text.resize(old + static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxTomlFileBytes) {
      problem = "is larger than 16 MiB";
      return std::nullopt;
    }
  } while (in);
  if (in.bad()) return std::nullopt;
  if (!voram_client::text::is_valid_utf8(text)) {
    problem = "is not UTF-8 text";
    return std::nullopt;
  }
  // The TOML reader recurses once per level of nesting, with no bound on dotted keys and
  // headers: a file nested deeper than any setting needs is refused like one that does not parse,
  // and the reader runs on a stack segment of its own, whatever the calling thread has left.
  if (toml_nesting_bound(text) > kMaxTomlDepth) {
    problem = "nests tables and arrays deeper than " + std::to_string(kMaxTomlDepth) + " levels";
    return std::nullopt;
  }
  struct Call {
    const std::string* text;
    const fs::path* file;
    std::string* problem;
    std::optional<Value> value;
  } call{&text, &file, &problem, std::nullopt};
  voram_client::stack::run_on_new_segment(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        c->value = parse_toml(*c->text, *c->file, *c->problem);
      },
      &call);
  return std::move(call.value);
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ------------------------------------------------------------------ reading the engine table

template <class T>
bool take(const Value& value, T& out) {
  if (const T* v = std::get_if<T>(&value.v)) {
    out = *v;
    return true;
  }
  return false;
}

bool take(const Value& value, std::optional<std::string>& out) {
  std::string text;
  if (!take(value, text)) return false;
  out = std::move(text);
  return true;
}

bool take_timeout(const Value& value, std::uint64_t& out) {
  if (const auto* i = std::get_if<std::int64_t>(&value.v)) {
    if (*i < 0) return false;
    out = static_cast<std::uint64_t>(*i);
    return true;
  }
  return take(value, out);
}

bool take_scopes(const Value& value, std::optional<std::vector<std::string>>& out) {
  const auto* items = std::get_if<Array>(&value.v);
  if (items == nullptr) return false;
  std::vector<std::string> scopes;
  for (const Value& item : *items) {
    const auto* text = std::get_if<std::string>(&item.v);
    if (text == nullptr) return false;
    scopes.push_back(*text);
  }
  out = std::move(scopes);
  return true;
}

// What kind of value a layer gave, as a warning names it.
std::string kind_of(const Value& value) {
  struct Kind {
    std::string operator()(const std::string&) const { return "a text"; }
    std::string operator()(std::int64_t i) const { return i < 0 ? "a negative integer" : "an integer"; }
    std::string operator()(std::uint64_t) const { return "an integer"; }
    std::string operator()(double) const { return "a float"; }
    std::string operator()(bool) const { return "a boolean"; }
    std::string operator()(DateTime) const { return "a date or time"; }
    std::string operator()(const Array&) const { return "a list"; }
    std::string operator()(const Table&) const { return "a table"; }
  };
  return std::visit(Kind{}, value.v);
}

std::string_view expected_kind(std::string_view setting) {
  if (setting == "timeout_seconds") return "an integer from 0 up";
  if (setting == "tls_no_verify") return "a boolean";
  if (setting == "oauth_scopes") return "a list of texts";
  return "a text";
}

// Why the engine table could not be read: the setting at fault (empty when it is the table
// itself) and what is wrong.
struct EngineFault {
  std::string setting;
  std::string problem;
};

// The record from the merged layers' `engine` table; nullopt when it is missing, not a table,
// or holds a setting of the wrong type, which `fault` then describes.
std::optional<VoramClientConfig> read_engine(const Value& merged, EngineFault& fault) {
  const Table* root = merged.table();
  const Value* engine = root != nullptr ? find_member(*root, "engine") : nullptr;
  if (engine == nullptr) {
    fault.problem = "no [engine] table";
    return std::nullopt;
  }
  if (engine->table() == nullptr) {
    fault.problem = "engine must be a table, not " + kind_of(*engine);
    return std::nullopt;
  }
  VoramClientConfig config;
  for (const auto& [key, value] : *engine->table()) {
    bool ok = true;
    if (key == "url") ok = take(value, config.url);
    else if (key == "timeout_seconds") ok = take_timeout(value, config.timeout_seconds);
    else if (key == "auth_token") ok = take(value, config.auth_token);
    else if (key == "tenant") ok = take(value, config.tenant);
    else if (key == "tls_no_verify") ok = take(value, config.tls_no_verify);
    else if (key == "oauth_issuer") ok = take(value, config.oauth_issuer);
    else if (key == "oauth_authorize_endpoint") ok = take(value, config.oauth_authorize_endpoint);
    else if (key == "oauth_token_endpoint") ok = take(value, config.oauth_token_endpoint);
    else if (key == "oauth_client_id") ok = take(value, config.oauth_client_id);
    else if (key == "oauth_client_secret") ok = take(value, config.oauth_client_secret);
    else if (key == "oauth_scopes") ok = take_scopes(value, config.oauth_scopes);
    if (!ok) {
      fault.setting = key;
      std::string found = kind_of(value);
      if (const auto* items = std::get_if<Array>(&value.v)) {
        for (const Value& item : *items) {
          if (!std::holds_alternative<std::string>(item.v)) {
            found += " holding " + kind_of(item);
            break;
          }
        }
      }
      fault.problem = key + " must be " + std::string(expected_kind(key)) + ", not " + found;
      return std::nullopt;
    }
  }
  return config;
}

// The variable that gave a setting its value: the last one naming the setting or a key below it.
const std::string* variable_of(const std::vector<std::pair<std::string, std::string>>& environment,
                               std::string_view setting) {
  const std::string path = "engine." + std::string(setting);
  for (auto it = environment.rbegin(); it != environment.rend(); ++it) {
    const auto key = engine_env_key(it->first);
    if (key && (*key == path || key->starts_with(path + "."))) return &it->first;
  }
  return nullptr;
}

// The value of URL setting `setting` (one of `kUrlSettings`), or nullptr when it is unset.
const std::string* url_setting(const VoramClientConfig& config, std::string_view setting) {
  if (setting == "url") return &config.url;
  const std::optional<std::string>& text = setting == "oauth_issuer"               ? config.oauth_issuer
                                           : setting == "oauth_authorize_endpoint" ? config.oauth_authorize_endpoint
                                                                                   : config.oauth_token_endpoint;
  return text ? &*text : nullptr;
}

bool url_given(const Value& merged) {
  const Table* root = merged.table();
  const Value* engine = root != nullptr ? find_member(*root, "engine") : nullptr;
  const Value* url = engine != nullptr && engine->table() != nullptr ? find_member(*engine->table(), "url") : nullptr;
  return url != nullptr && std::holds_alternative<std::string>(url->v);
}

Value environment_layer(const std::vector<std::pair<std::string, std::string>>& environment) {
  Value layer{Table{}};
  for (const auto& [name, text] : environment) {
    auto key = engine_env_key(name);
    if (!key) continue;
    // The key path's segments become nested tables around the value. Only `engine` and its
    // members are read, and of a member only whether it is a table counts once it is one, so
    // whatever follows its third segment stays one key: a name of many dots cannot nest the
    // layer deeper than that (merging and releasing it would recurse once per level).
    std::vector<std::string_view> segments;
    std::string_view path = *key;
    for (std::size_t dot; segments.size() < kMaxKeySegments - 1 && (dot = path.find('.')) != std::string_view::npos;
         path.remove_prefix(dot + 1))
      segments.push_back(path.substr(0, dot));
    segments.push_back(path);
    Value nested = parse_env_value(text);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
      Table table;
      table.emplace_back(std::string(*it), std::move(nested));
      nested = Value{std::move(table)};
    }
    merge(layer, std::move(nested));
  }
  return layer;
}

}  // namespace

std::string nul_url_message(std::string_view setting, std::string_view where) {
  return std::string(setting == "url" ? "Invalid API URL: " : "Invalid OAuth URL: ") + std::string(where) +
         " holds a NUL character";
}

void NulUrls::set(std::string_view setting, std::string_view text, std::string_view where) {
  if (holds_nul(text)) {
    where_.insert_or_assign(std::string(setting), std::string(where));
  } else if (const auto found = where_.find(setting); found != where_.end()) {
    where_.erase(found);
  }
}

std::optional<std::string> NulUrls::refusal() const {
  for (std::string_view setting : kUrlSettings) {
    if (auto found = where_.find(setting); found != where_.end()) return nul_url_message(setting, found->second);
  }
  return std::nullopt;
}

void merge(Value& base, Value over) {
  Table* base_table = base.table();
  Table* over_table = over.table();
  if (base_table == nullptr || over_table == nullptr) {
    base = std::move(over);
    return;
  }
  for (auto& [key, value] : *over_table) {
    if (Value* existing = find_member(*base_table, key)) {
      merge(*existing, std::move(value));
    } else {
      base_table->emplace_back(std::move(key), std::move(value));
    }
  }
}

Value parse_env_value(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '[' || trimmed.front() == '{')) {
    if (auto value = EnvValueParser(trimmed).whole_structured()) return std::move(*value);
  } else if (auto scalar = scalar_of(trimmed)) {
    return std::move(*scalar);
  }
  return Value{std::string(text)};
}

std::optional<std::string> engine_env_key(std::string_view name) {
  name = unicode::trim(name);
  if (name.size() < kEnvPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kEnvPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kEnvPrefix[i]) return std::nullopt;
  }
  std::string key = "engine." + unicode::to_lower(name.substr(kEnvPrefix.size()));
  key = std::string(unicode::trim(key));
  // Every segment between dots must be non-empty.
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    const std::size_t end = dot == std::string::npos ? key.size() : dot;
    if (end == start) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

std::optional<fs::path> find_config_file(const fs::path& name, const std::optional<fs::path>& cwd) {
  if (name.is_absolute()) return regular_file_at(name) ? std::optional<fs::path>(name) : std::nullopt;
  if (!cwd) return std::nullopt;
  fs::path dir = *cwd;
  for (;;) {
    fs::path candidate = dir / name;
    if (regular_file_at(candidate)) return candidate;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

LoadSources LoadSources::from_process() {
  LoadSources sources;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name ends at the first "=" that is not the entry's first character.
    const std::size_t eq = text.size() > 1 ? text.find('=', 1) : std::string_view::npos;
    if (eq == std::string_view::npos) continue;
    sources.environment.emplace_back(unicode::lossy_utf8(text.substr(0, eq)), unicode::lossy_utf8(text.substr(eq + 1)));
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) sources.cwd = std::move(cwd);
  sources.voram_toml_in_cwd = entry_exists("voram.toml");
  // The home directory is the one the voramctl store lives in.
  if (auto dir = voramctl_config::store::config_dir()) sources.home = dir->parent_path();
  sources.voramctl_server = []() -> std::optional<VoramctlServer> {
    auto current = voramctl::current_context();
    if (!current || !current->context.server) return std::nullopt;
    return VoramctlServer{std::move(current->name), std::move(*current->context.server)};
  };
  sources.warn = [](std::string_view message) { VORAM_LOG_WARN(kLogTarget, message); };
  return sources;
}

VoramClientConfig load(const std::optional<std::string>& config_path, const LoadSources& sources,
                       NulUrls* nul_urls) {
  auto warn = [&](std::string_view where, std::string_view problem) {
    if (sources.warn) {
      sources.warn("Every connection setting falls back to its default: " + std::string(where) + ": " +
                   std::string(problem));
    }
  };
  // Step 1: at most one file.
  std::optional<fs::path> file;
  if (config_path) {
    file = find_config_file(*config_path, sources.cwd);
  } else if (sources.voram_toml_in_cwd) {
    file = find_config_file("voram.toml", sources.cwd);
  } else if (sources.home && entry_exists(*sources.home / ".voram" / "config.toml")) {
    file = find_config_file(*sources.home / ".voram" / "config.toml", sources.cwd);
  }
  bool usable = true;
  Value merged{Table{}};
  if (file) {
    std::string problem;
    if (auto parsed = read_toml_file(*file, problem)) {
      merged = std::move(*parsed);
    } else {
      usable = false;
      warn(file->string(), problem.empty() ? "cannot be read" : problem);
    }
  }
  // Steps 2 and 3: the environment over the file; an unusable file takes it down too.
  if (usable) merge(merged, environment_layer(sources.environment));
  // Steps 4 and 5. A setting at fault is blamed on the variable that gave it, else on the file;
  // with neither a file nor a variable, the defaults are no fallback and nothing is said.
  const bool has_url = usable && url_given(merged);
  VoramClientConfig config;
  if (usable) {
    EngineFault fault;
    if (auto read = read_engine(merged, fault)) {
      config = std::move(*read);
    } else if (const std::string* variable =
                   fault.setting.empty() ? nullptr : variable_of(sources.environment, fault.setting)) {
      warn("environment variable " + std::string(unicode::trim(*variable)), fault.problem);
    } else if (file) {
      warn(file->string(), fault.setting.empty() ? fault.problem : "engine." + fault.problem);
    }
  }
  // Step 6: the voramctl current context's server stands in for a missing URL.
  std::optional<std::string> voramctl_context;
  if (!has_url && sources.voramctl_server) {
    if (auto server = sources.voramctl_server()) {
      config.url = std::move(server->server);
      voramctl_context = std::move(server->context);
    }
  }
  // A URL in effect that holds a NUL character came from the voramctl server, the file, or in
  // principle a variable: a value in the process environment ends at its first NUL byte, and the
  // typed-value forms have no escape that makes one, so no variable gives one in practice.
  if (nul_urls != nullptr) {
    for (std::string_view setting : kUrlSettings) {
      const std::string* text = url_setting(config, setting);
      if (text == nullptr || !holds_nul(*text)) continue;
      if (setting == "url" && voramctl_context) {
        nul_urls->set(setting, *text, "the server of voramctl context '" + *voramctl_context + "'");
      } else if (const std::string* variable = variable_of(sources.environment, setting)) {
        nul_urls->set(setting, *text, "the environment variable " + std::string(unicode::trim(*variable)));
      } else if (file) {
        nul_urls->set(setting, *text, "engine." + std::string(setting) + " in " + file->string());
      }
    }
  }
  return config;
}

}  // namespace settings

VoramClientConfig VoramClientConfig::load(const std::optional<std::string>& config_path, settings::NulUrls* nul_urls) {
  return settings::load(config_path, settings::LoadSources::from_process(), nul_urls);
}

}  // namespace voram_engine

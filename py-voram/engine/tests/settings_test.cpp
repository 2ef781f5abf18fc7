// Loading the connection settings: file lookup, environment layer, merging, typed values, the
// all-or-nothing reading of the engine table and the voramctl server fallback.
#include "voram_engine/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace voram_engine::settings {
namespace {

namespace fs = std::filesystem;

// A temporary tree with a home directory and a nested working directory.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voram_settings_XXXXXX";
    root_ = mkdtemp(pattern);
    home_ = root_ / "home";
    cwd_ = root_ / "work" / "project";
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  LoadSources sources(std::vector<std::pair<std::string, std::string>> env = {}) const {
    LoadSources s;
    s.environment = std::move(env);
    s.cwd = cwd_;
    s.voram_toml_in_cwd = fs::exists(fs::symlink_status(cwd_ / "voram.toml"));
    s.home = home_;
    s.voramctl_server = [this]() -> std::optional<VoramctlServer> {
      ++voramctl_reads_;
      if (!voramctl_server_) return std::nullopt;
      return VoramctlServer{"work", *voramctl_server_};
    };
    s.warn = [this](std::string_view message) { warnings_.emplace_back(message); };
    return s;
  }

  VoramClientConfig load_with(std::vector<std::pair<std::string, std::string>> env = {},
                              std::optional<std::string> path = std::nullopt) const {
    return load(path, sources(std::move(env)));
  }

  fs::path root_, home_, cwd_;
  std::optional<std::string> voramctl_server_;
  mutable int voramctl_reads_ = 0;
  mutable std::vector<std::string> warnings_;
};

TEST_F(SettingsTest, NothingAnywhereGivesTheCompleteDefaults) {
  const VoramClientConfig config = load_with();
  EXPECT_EQ(config, VoramClientConfig{});
  EXPECT_EQ(config.url, "https://engine.voram.example.com");
  EXPECT_EQ(config.url.size(), 32u);
  EXPECT_EQ(config.timeout_seconds, 120u);
  EXPECT_FALSE(config.tls_no_verify);
  EXPECT_FALSE(config.auth_token || config.tenant || config.oauth_client_id || config.oauth_scopes);
}

TEST_F(SettingsTest, VoramctlServerStandsInForAMissingUrl) {
  voramctl_server_ = "https://ctl.example:9443/";
  VoramClientConfig expected;
  expected.url = "https://ctl.example:9443/";
  EXPECT_EQ(load_with(), expected);

  write(cwd_ / "voram.toml", "[engine]\nurl = 'https://file.example'\n");
  EXPECT_EQ(load_with().url, "https://file.example");
}

TEST_F(SettingsTest, EnvironmentWinsOverTheFile) {
  write(cwd_ / "voram.toml", "[engine]\ntimeout_seconds = 30\ntenant = 'file'\n");
  const VoramClientConfig config = load_with({{"VORAM_API_TIMEOUT_SECONDS", "45"}});
  EXPECT_EQ(config.timeout_seconds, 45u);
  EXPECT_EQ(config.tenant, "file");
}

TEST_F(SettingsTest, TypedEnvironmentValues) {
  const VoramClientConfig config = load_with({
      {"voram_api_tenant", "acme"},
      {"VORAM_API_OAUTH_SCOPES", "[openid, profile]"},
      {"Voram_Api_Tls_No_Verify", "true"},
      {"VORAM_API_AUTH_TOKEN", "\"quoted, text\""},
      {"OTHER", "ignored"},
  });
  EXPECT_EQ(config.tenant, "acme");
  EXPECT_EQ(config.oauth_scopes, (std::vector<std::string>{"openid", "profile"}));
  EXPECT_TRUE(config.tls_no_verify);
  EXPECT_EQ(config.auth_token, "quoted, text");
}

TEST_F(SettingsTest, OneBadSettingDropsEveryLayer) {
  write(cwd_ / "voram.toml", "[engine]\ntenant = 'file'\n");
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"VORAM_API_TLS_NO_VERIFY", "yes"},
           {"VORAM_API_TENANT", "42"},
           {"VORAM_API_TIMEOUT_SECONDS", "-1"},
           {"VORAM_API_OAUTH_SCOPES", "[a, 1]"},
       }) {
    SCOPED_TRACE(name + "=" + value);
    EXPECT_EQ(load_with({{"VORAM_API_URL", "http://env"}, {name, value}}), VoramClientConfig{});
  }
}

TEST_F(SettingsTest, IgnoredVariableNames) {
  for (const char* name : {"VORAM_API_", "VORAM_API_URL.", "VORAM_API_A..B", "VORAM_APIURL", "X_VORAM_API_URL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(engine_env_key(name), std::nullopt);
    EXPECT_EQ(load_with({{name, "http://env"}}), VoramClientConfig{});
  }
  EXPECT_EQ(engine_env_key("  VORAM_API_Timeout_Seconds "), "engine.timeout_seconds");
  EXPECT_EQ(engine_env_key("VORAM_API_OAUTH_TO\xE2\x84\xAA" "EN_ENDPOINT"), "engine.oauth_token_endpoint");
}

TEST_F(SettingsTest, LaterVariablesReplaceEarlierAndNestedKeysMergeAsTables) {
  EXPECT_EQ(load_with({{"VORAM_API_TENANT", "a"}, {"voram_api_tenant", "b"}}).tenant, "b");
  // A dotted name makes the setting a table, which is the wrong type.
  EXPECT_EQ(load_with({{"VORAM_API_URL.X", "1"}}), VoramClientConfig{});
  EXPECT_EQ(load_with({{"VORAM_API_URL.X.Y.Z", "1"}, {"VORAM_API_URL.X.Y", "{z = 2}"}}), VoramClientConfig{});
  EXPECT_EQ(load_with({{"VORAM_API_TENANT.X.Y.Z", "1"}, {"VORAM_API_TENANT", "acme"}}).tenant, "acme");

  // Names of very many dots load like any other, without deep recursion.
  std::string deep = "VORAM_API_TENANT";
  for (int i = 0; i < 1'000'000; ++i) deep += ".a";
  EXPECT_EQ(load_with({{deep, "1"}, {deep + "b", "2"}}), VoramClientConfig{});
  EXPECT_EQ(load_with({{deep, "1"}, {deep, "2"}, {"VORAM_API_TENANT", "acme"}}).tenant, "acme");
  EXPECT_EQ(load_with({{"VORAM_API_X" + deep.substr(16), "1"}, {"VORAM_API_TENANT", "acme"}}).tenant, "acme");
}

TEST_F(SettingsTest, FileFailuresGiveDefaultsButKeepTheVoramctlFallback) {
  voramctl_server_ = "https://ctl.example";
  write(cwd_ / "voram.toml", "[engine\nurl = ");
  VoramClientConfig expected;
  expected.url = "https://ctl.example";
  EXPECT_EQ(load_with({{"VORAM_API_TENANT", "acme"}}), expected);

  write(cwd_ / "voram.toml", "[engine]\nurl = 'https://x'\n\xFF = 1\n");
  EXPECT_EQ(load_with(), expected);
}

TEST_F(SettingsTest, NonAsciiTextWhereTheReaderLooksForBlanks) {
  // After a line-ending backslash the reader skips blanks, and asks of Greek or Cyrillic letters
  // whether they are blanks too; elsewhere such a letter is no TOML and the file falls back.
  write(cwd_ / "voram.toml", "[engine]\ntenant = \"\"\"a\\\n  \xCF\x9E\xD0\x9F \xE3\x80\x80\"\"\"\n");
  EXPECT_EQ(load_with().tenant, "a\xCF\x9E\xD0\x9F \xE3\x80\x80");
  for (const char* tail : {"\xCF\x9E", " \xD0\x9F", "\xE2\x82\xAC", " \xE3\x80\x81x"}) {
    SCOPED_TRACE(tail);
    write(cwd_ / "voram.toml", "[engine]\ntimeout_seconds = 30" + std::string(tail) + "\n");
    EXPECT_EQ(load_with(), VoramClientConfig{});
  }
}

TEST_F(SettingsTest, FilesLargerThanTheCapAreUnreadable) {
  // 16 MiB of text is read; one byte more makes the file unusable like one that does not parse.
  constexpr std::size_t kCap = std::size_t{16} << 20;
  const std::string head = "[engine]\ntimeout_seconds = 30\n#";
  std::string text = head + std::string(kCap - head.size() - 1, 'x') + "\n";
  write(cwd_ / "voram.toml", text);
  EXPECT_EQ(load_with().timeout_seconds, 30u);
  text.insert(head.size(), "x");
  write(cwd_ / "voram.toml", text);
  warnings_.clear();
  EXPECT_EQ(load_with({{"VORAM_API_TENANT", "acme"}}), VoramClientConfig{});
  EXPECT_EQ(warnings_, std::vector<std::string>{"Every connection setting falls back to its default: " +
                                                (cwd_ / "voram.toml").string() + ": is larger than 16 MiB"});
}

TEST_F(SettingsTest, WrongTypesInTheFile) {
  for (const char* body : {"timeout_seconds = -1", "timeout_seconds = 30.5", "timeout_seconds = \"30\"",
                           "tls_no_verify = 'true'", "oauth_scopes = 'openid'", "auth_token = 1979-05-27"}) {
    SCOPED_TRACE(body);
    write(cwd_ / "voram.toml", std::string("[engine]\n") + body + "\n");
    EXPECT_EQ(load_with(), VoramClientConfig{});
  }
  write(cwd_ / "voram.toml", "engine = 5\n");
  EXPECT_EQ(load_with(), VoramClientConfig{});
}

TEST_F(SettingsTest, FilesNestedDeeperThanAnySettingNeedsAreRefused) {
  auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string url = "url = 'https://file'\n";
  const struct {
    std::string body;
    bool read;
  } cases[] = {
      // The setting sits at depth 2; a dotted key reaches 256 levels and no further.
      {"[engine]\n" + url + "x" + repeat(".a", 254) + " = 1\n", true},
      {"[engine]\n" + url + "x" + repeat(".a", 255) + " = 1\n", false},
      {"[engine]\n" + url + "x" + repeat(".a", 300'000) + " = 1\n", false},
      {"[engine]\n" + url + "[x" + repeat(".a", 300'000) + "]\n", false},
      {"[engine]\n" + url + "[[x" + repeat(".a", 254) + "]]\n", true},
      {"[engine]\n" + url + "[[x" + repeat(".a", 255) + "]]\n", false},
      {"[engine]\n" + url + "x = " + repeat("{a.b = ", 150) + "1" + repeat("}", 150) + "\n", false},
      // Dots in strings, comments and numbers, and arrays spread over lines, count for nothing.
      {"[engine]\n" + url + "x = [" + repeat("1.5, ", 1000) + "'" + repeat(".", 1000) + "']\n", true},
      {"[engine]\n" + url + "# " + repeat(".", 1000) + "\n\"" + repeat(".", 1000) + "\" = \"\"\"\n" +
           repeat("a.", 1000) + "\"\"\"\n'" + repeat(".", 999) + "' = [\n" + repeat("[1.5],\n", 1000) + "]\n",
       true},
      {"[engine]\n" + url + "x = [" + repeat("{a.b = [", 60) + repeat("]}", 60) + "]\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    write(cwd_ / "voram.toml", c.body);
    EXPECT_EQ(load_with().url, c.read ? "https://file" : "https://engine.voram.example.com");
  }
}

TEST_F(SettingsTest, UnknownMembersAndTablesAreIgnored) {
  write(cwd_ / "voram.toml",
        "[other]\nurl = 1\n[engine]\nsurprise = [1, {a = 2}]\noauth_client_id = 'cid'\n"
        "oauth_scopes = ['read', 'write']\ntimeout_seconds = 0\n");
  const VoramClientConfig config = load_with();
  EXPECT_EQ(config.oauth_client_id, "cid");
  EXPECT_EQ(config.oauth_scopes, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(config.timeout_seconds, 0u);
}

TEST_F(SettingsTest, UrlOfTheWrongTypeStillAsksVoramctl) {
  voramctl_server_ = "https://ctl.example";
  write(cwd_ / "voram.toml", "[engine]\nurl = 5\n");
  EXPECT_EQ(load_with().url, "https://ctl.example");

  // A text URL with a bad neighbour: the built-in URL, and voramctl is not read.
  write(cwd_ / "voram.toml", "[engine]\nurl = 'https://file'\ntls_no_verify = 'no'\n");
  voramctl_reads_ = 0;
  EXPECT_EQ(load_with(), VoramClientConfig{});
  EXPECT_EQ(voramctl_reads_, 0);
}

TEST_F(SettingsTest, UrlsInEffectThatHoldANulAreFoundWithWhereTheyCameFrom) {
  const std::string file = (cwd_ / "voram.toml").string();
  const std::string nul = R"("http://h/a\u0000/b")";
  const std::string nul_server("http://h/a\0/b", 12);
  auto refused = [](std::string_view kind, const std::string& where) {
    return "Invalid " + std::string(kind) + " URL: " + where + " holds a NUL character";
  };
  const struct {
    std::optional<std::string> body;  // of voram.toml
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> server;  // of voramctl context 'work'
    std::optional<std::string> refusal;
  } cases[] = {
      {"[engine]\nurl = " + nul + "\n", {}, std::nullopt, refused("API", "engine.url in " + file)},
      {"[engine]\noauth_issuer = " + nul + "\n", {}, std::nullopt, refused("OAuth", "engine.oauth_issuer in " + file)},
      {"[engine]\noauth_authorize_endpoint = " + nul + "\n", {}, std::nullopt,
       refused("OAuth", "engine.oauth_authorize_endpoint in " + file)},
      {"[engine]\noauth_token_endpoint = " + nul + "\n", {}, std::nullopt,
       refused("OAuth", "engine.oauth_token_endpoint in " + file)},
      {"[engine]\noauth_token_endpoint = " + nul + "\nurl = " + nul + "\n", {}, std::nullopt,
       refused("API", "engine.url in " + file)},
      {std::nullopt, {}, nul_server, refused("API", "the server of voramctl context 'work'")},
      // Only values in effect count.
      {"[engine]\nurl = " + nul + "\n", {{"VORAM_API_URL", "http://env"}}, std::nullopt, std::nullopt},
      {"[engine]\nurl = 'http://file'\n", {}, nul_server, std::nullopt},
      {"[engine]\nurl = " + nul + "\ntimeout_seconds = 'x'\n", {}, std::nullopt, std::nullopt},
      {"[engine]\ntenant = " + nul + "\n", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.value_or("none"));
    fs::remove(cwd_ / "voram.toml");
    if (c.body) write(cwd_ / "voram.toml", *c.body);
    voramctl_server_ = c.server;
    NulUrls nul_urls;
    (void)load(std::nullopt, sources(c.env), &nul_urls);
    EXPECT_EQ(nul_urls.refusal(), c.refusal);
  }
}

TEST(NulUrls, AValueLaidOverReplacesWhatWasFound) {
  NulUrls nul_urls;
  nul_urls.set("url", std::string("http://h/\0", 10), "engine.url in f");
  nul_urls.set("oauth_issuer", std::string("http://h/\0", 10), "engine.oauth_issuer in f");
  nul_urls.set("url", "http://h/", "the argument url");
  EXPECT_EQ(nul_urls.refusal(), "Invalid OAuth URL: engine.oauth_issuer in f holds a NUL character");
  nul_urls.set("oauth_issuer", std::string("\0", 1), "the argument oauth_issuer");
  EXPECT_EQ(nul_urls.refusal(), "Invalid OAuth URL: the argument oauth_issuer holds a NUL character");
  nul_urls.set("oauth_issuer", "http://h/", "the argument oauth_issuer");
  EXPECT_EQ(nul_urls.refusal(), std::nullopt);
}

TEST_F(SettingsTest, ConfigPathIsSearchedUpwardAndNothingElseIsTried) {
  write(root_ / "work" / "conf" / "app.toml", "[engine]\ntenant = 'parent'\n");
  fs::create_directories(cwd_ / "conf");
  write(cwd_ / "voram.toml", "[engine]\ntenant = 'local'\n");
  EXPECT_EQ(load_with({}, "conf/app.toml").tenant, "parent");

  EXPECT_EQ(load_with({{"VORAM_API_TENANT", "env"}}, "missing.toml").tenant, "env");
  EXPECT_EQ(load_with({}, "missing.toml").tenant, std::nullopt);
  EXPECT_EQ(load_with({}, (root_ / "work" / "conf" / "app.toml").string()).tenant, "parent");
}

TEST_F(SettingsTest, VoramTomlBeatsTheHomeFileAndMayComeFromAParent) {
  write(home_ / ".voram" / "config.toml", "[engine]\ntenant = 'home'\n");
  EXPECT_EQ(load_with().tenant, "home");
  write(cwd_ / "voram.toml", "[engine]\ntenant = 'local'\n");
  EXPECT_EQ(load_with().tenant, "local");

  // A directory named voram.toml in the working directory sends the search upward, and the home
  // file is not read.
  fs::remove(cwd_ / "voram.toml");
  fs::create_directory(cwd_ / "voram.toml");
  EXPECT_EQ(load_with().tenant, std::nullopt);
  write(root_ / "work" / "voram.toml", "[engine]\ntenant = 'parent'\n");
  EXPECT_EQ(load_with().tenant, "parent");
}

TEST_F(SettingsTest, FallingBackToTheDefaultsWarnsOnceNamingTheCauseButNoValue) {
  const std::string file = (cwd_ / "voram.toml").string();
  std::string nested = "[engine]\nx";
  for (int i = 0; i < 300; ++i) nested += ".a";
  nested += " = 1\n";
  const struct {
    std::optional<std::string> body;  // of voram.toml
    std::vector<std::pair<std::string, std::string>> env;
    std::string warning;  // after "Every connection setting falls back to its default: "
  } cases[] = {
      {"[engine]\ntenant = 'file'\n", {{"VORAM_API_URL", "http://env"}, {"VORAM_API_TENANT", "42"}},
       "environment variable VORAM_API_TENANT: tenant must be a text, not an integer"},
      {std::nullopt, {{"VORAM_API_AUTH_TOKEN", "s3cr3t"}, {" voram_api_timeout_seconds ", "30s"}},
       "environment variable voram_api_timeout_seconds: timeout_seconds must be an integer from 0 up, not a text"},
      {std::nullopt, {{"VORAM_API_AUTH_TOKEN", "12345"}},
       "environment variable VORAM_API_AUTH_TOKEN: auth_token must be a text, not an integer"},
      {std::nullopt, {{"VORAM_API_TLS_NO_VERIFY", "yes"}},
       "environment variable VORAM_API_TLS_NO_VERIFY: tls_no_verify must be a boolean, not a text"},
      {std::nullopt, {{"VORAM_API_OAUTH_SCOPES", "[openid, 7]"}},
       "environment variable VORAM_API_OAUTH_SCOPES: oauth_scopes must be a list of texts, not a list holding an "
       "integer"},
      {std::nullopt, {{"VORAM_API_TENANT", "acme"}, {"VORAM_API_URL.X.Y", "1"}},
       "environment variable VORAM_API_URL.X.Y: url must be a text, not a table"},
      // A setting of the file is blamed on the file, whatever the variables set.
      {"[engine]\ntimeout_seconds = -1\n", {{"VORAM_API_TENANT", "acme"}},
       file + ": engine.timeout_seconds must be an integer from 0 up, not a negative integer"},
      {"[engine]\nauth_token = 1979-05-27\n", {}, file + ": engine.auth_token must be a text, not a date or time"},
      {"engine = 5\n", {}, file + ": engine must be a table, not an integer"},
      {"[other]\nurl = 'https://x'\n", {}, file + ": no [engine] table"},
      // A file that does not parse takes the variables down with it; the reader's excerpt of the
      // text is left out.
      {"[engine]\nauth_token = s3cr3t\n", {{"VORAM_API_TENANT", "acme"}},
       file + ": line 2, column 14: Error while parsing value: could not determine value type"},
      {"[engine]\nauth_token = 's3cr3t' s3cr3t\n", {},
       file + ": line 2, column 23: Error while parsing key-value pair: expected a comment or whitespace"},
      {"[engine]\nauth_token = \"s3cr3t\xFF\"\n", {}, file + ": is not UTF-8 text"},
      {nested, {}, file + ": nests tables and arrays deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    fs::remove(cwd_ / "voram.toml");
    if (c.body) write(cwd_ / "voram.toml", *c.body);
    warnings_.clear();
    EXPECT_EQ(load_with(c.env), VoramClientConfig{});
    EXPECT_EQ(warnings_, std::vector<std::string>{"Every connection setting falls back to its default: " + c.warning});
    for (const std::string& w : warnings_) EXPECT_EQ(w.find("s3cr3t"), std::string::npos);
  }
}

TEST_F(SettingsTest, SettingsThatLoadOrWereNeverGivenWarnNothing) {
  voramctl_server_ = "https://ctl.example";
  load_with();
  load_with({{"VORAM_API_", "1"}, {"VORAM_API_URL.", "x"}, {"VORAM_API_TENANT", "acme"}});
  load_with({}, "missing.toml");
  write(cwd_ / "voram.toml", "[engine]\nurl = 'https://file'\n");
  load_with({{"VORAM_API_TIMEOUT_SECONDS", "30"}});
  EXPECT_EQ(warnings_, std::vector<std::string>{});
}

TEST(EnvValue, Forms) {
  auto text = [](std::string s) { return Value{std::move(s)}; };
  EXPECT_EQ(parse_env_value(" true "), Value{true});
  EXPECT_EQ(parse_env_value("false"), Value{false});
  EXPECT_EQ(parse_env_value("42"), Value{std::int64_t{42}});
  EXPECT_EQ(parse_env_value("-7"), Value{std::int64_t{-7}});
  EXPECT_EQ(parse_env_value("18446744073709551615"), Value{std::uint64_t{18446744073709551615u}});
  EXPECT_EQ(parse_env_value("2.5"), Value{2.5});
  EXPECT_EQ(parse_env_value("1e3"), Value{1000.0});
  EXPECT_EQ(parse_env_value("\"a \\\"b\\\"\""), text("a \"b\""));
  EXPECT_EQ(parse_env_value("[1, x, \"y,z\", [true]]"),
            (Value{Array{Value{std::int64_t{1}}, text("x"), text("y,z"), Value{Array{Value{true}}}}}));
  EXPECT_EQ(parse_env_value("[]"), Value{Array{}});
  EXPECT_EQ(parse_env_value("{a = 1, b = [c]}"),
            (Value{Table{{"a", Value{std::int64_t{1}}}, {"b", Value{Array{text("c")}}}}}));
  // Anything that only partly reads as a form is the whole value as it was set.
  for (const char* raw : {" plain text ", "42abc", "true1", "[a] b", "[a,", "{a}", "\"open", "1.", "", "yes"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(parse_env_value(raw), text(raw));
  }
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(parse_env_value(deep), text(deep));
}

TEST(Merge, TablesMergeMemberByMemberListsAreReplaced) {
  Value base{Table{{"engine", Value{Table{{"a", Value{std::int64_t{1}}}, {"l", Value{Array{Value{true}}}}}}}}};
  merge(base, Value{Table{{"engine", Value{Table{{"b", Value{false}}, {"l", Value{Array{}}}}}}}});
  EXPECT_EQ(base, (Value{Table{{"engine", Value{Table{{"a", Value{std::int64_t{1}}},
                                                      {"l", Value{Array{}}},
                                                      {"b", Value{false}}}}}}}));
}

}  // namespace
}  // namespace voram_engine::settings

/*
 * Tests the configuration store against the TempHome fixture: where the directory is found, which
 * files load and to what, which fail to parse and with which reader message, which fail to read,
 * and how error values print. The table tests write each case to the same config file in the
 * fixture's dir_, load it again, and name the case with SCOPED_TRACE so a failure shows which text
 * broke.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_home.hpp"
#include "voramctl_config/store.hpp"

namespace voramctl_config {
namespace {

using testing::TempHome;
using Config = TempHome;

// Scopes and client secret default to empty optionals, meaning absent, which the expectations tell
// apart from an empty list or an empty text.
OidcConfig oidc(std::string issuer, std::string client_id, std::optional<std::vector<std::string>> scopes = {},
                std::optional<std::string> secret = {}) {
  return OidcConfig{std::move(issuer), std::move(client_id), std::move(scopes), std::move(secret)};
}

TEST_F(Config, DirectoryIsUnderHome) {
  auto d = store::config_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, home_ / ".voramctl");
}

// Both an empty and an unset HOME are tried; the expectation follows the account's own password
// entry, so the test holds whether or not that entry has a home directory.
TEST_F(Config, EmptyOrMissingHomeFallsBackToTheUserDatabase) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  for (bool unset : {false, true}) {
    if (unset) ::unsetenv("HOME");
    else ::setenv("HOME", "", 1);
    auto d = store::config_dir();
    if (pw->pw_dir == nullptr || *pw->pw_dir == '\0') {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().to_string(), "cannot determine home directory");
    } else {
      ASSERT_TRUE(d.ok());
      EXPECT_EQ(*d, std::filesystem::path(pw->pw_dir) / ".voramctl");
    }
  }
}

// A missing file or directory is no error: it loads as the default configuration.
TEST_F(Config, MissingFileGivesTheEmptyConfiguration) {
  auto c = store::load_config_from(dir_);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, VoramCtlConfig{});
  // Also when the directory itself does not exist.
  c = store::load_config_from(home_ / "nowhere");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, VoramCtlConfig{});
}

// One file that must load: a case name, the file text, and the configuration it must give.
struct Good {
  const char* name;
  const char* yaml;
  VoramCtlConfig expected;
};

TEST_F(Config, FilesThatRead) {
  const std::string bom = "\xEF\xBB\xBF";
  // Cases worth noting: a document that is only a null scalar gives the empty configuration; "007"
  // and true stay texts; !!null x makes server absent while !!str null gives the text "null"; in
  // context b the merged clientId loses to the mapping's own key, and in c the first merged server
  // wins.
  const Good cases[] = {
      {"empty", "", {}},
      {"comments only", "# nothing\n  # here\n\n", {}},
      {"tilde", "~\n", {}},
      {"null words", "NuLl", {}},
      {"empty document marker", "---\n...\n", {}},
      {"byte-order mark", "\xEF\xBB\xBF" "currentContext: prod\n", {"prod", {}}},
      {"current context need not exist", "currentContext: prod\ncontexts:\n  dev: {server: http://d}\n",
       {"prod", {{"dev", {"http://d", {}, {}, {}}}}}},
      {"capitalised key is not a member", "CurrentContext: prod\n", {}},
      {"quoted keys match", "\"currentContext\": 'p'\n", {"p", {}}},
      {"contexts without value", "contexts:\n", {}},
      {"contexts tilde", "contexts: ~\n", {}},
      {"context without value", "contexts:\n  dev:\n", {{}, {{"dev", {}}}}},
      {"unknown keys skipped at every level",
       "extra: [1, {a: b}]\ncontexts:\n  dev:\n    other: {x: [y]}\n    oidc:\n      issuer: https://i\n"
       "      clientId: c\n      more: [1, 2]\n    auth:\n      token: t\n      nested: {deep: {er: 1}}\n",
       {{}, {{"dev", {{}, {}, oidc("https://i", "c"), AuthConfig{"t", {}}}}}}},
      {"same key in two contexts", "contexts:\n  a: {server: x, z: 1}\n  b: {server: y, z: 1}\n",
       {{}, {{"a", {"x", {}, {}, {}}}, {"b", {"y", {}, {}, {}}}}}},
      {"texts are unconverted", "currentContext: 007\ncontexts:\n  n: {server: 8080, defaultTenant: true}\n",
       {"007", {{"n", {"8080", "true", {}, {}}}}}},
      {"oidc and auth without value", "contexts:\n  d:\n    oidc:\n    auth: ~\n", {{}, {{"d", {}}}}},
      {"all members", R"(currentContext: prod
contexts:
  prod:
    server: https://engine.example
    defaultTenant: acme
    oidc:
      issuer: https://login.example/realms/x
      clientId: voram-cli
      scopes: [openid, profile]
      clientSecret: s3cret
    auth:
      token: abc
      tokenCommand: get-token --plain
)",
       {"prod",
        {{"prod",
          {"https://engine.example", "acme",
           oidc("https://login.example/realms/x", "voram-cli", std::vector<std::string>{"openid", "profile"}, "s3cret"),
           AuthConfig{"abc", "get-token --plain"}}}}}},
      {"null and empty secrets differ", "contexts:\n  a: {oidc: {issuer: i, clientId: c, clientSecret: ~}}\n"
                                        "  b: {oidc: {issuer: i, clientId: c, clientSecret: ''}}\n",
       {{}, {{"a", {{}, {}, oidc("i", "c"), {}}}, {"b", {{}, {}, oidc("i", "c", {}, ""), {}}}}}},
      {"empty scopes stay a list", "contexts:\n  a: {oidc: {issuer: i, clientId: c, scopes: []}}\n",
       {{}, {{"a", {{}, {}, oidc("i", "c", std::vector<std::string>{}), {}}}}}},
      {"quoted null is text, tagged null is null",
       "currentContext: \"null\"\ncontexts:\n  a: {server: !!null x, defaultTenant: !!str null}\n",
       {"null", {{"a", {{}, "null", {}, {}}}}}},
      {"anchors, aliases and merge keys", R"(base: &base
  issuer: https://i
  clientId: shared
contexts:
  a:
    oidc: *base
  b:
    oidc:
      <<: *base
      clientId: own
  c:
    <<: [{server: first}, {server: second, defaultTenant: t}]
)",
       {{},
        {{"a", {{}, {}, oidc("https://i", "shared"), {}}},
         {"b", {{}, {}, oidc("https://i", "own"), {}}},
         {"c", {"first", "t", {}, {}}}}}},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so no case sees another's text.
    TempHome::write_file(dir_ / "config", c.yaml);
    auto got = store::load_config_from(dir_);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(*got, c.expected);
  }
}

// One file that must fail: a case name, the file text, and the reader message expected after the
// path prefix.
struct Bad {
  const char* name;
  const char* yaml;
  const char* reader_error;
};

TEST_F(Config, FilesThatFailToParse) {
  // Marks point at the offending node: in "  dev: x" the scalar x starts at column 8, which
  // "context as a scalar" expects. The case "malformed context that is not current" shows every
  // context is checked, not only the current one.
  const Bad cases[] = {
      {"sequence at the top", "- a\n- b\n",
       "invalid type for the document: expected a mapping, found a sequence at line 1 column 1"},
      {"scalar at the top", "hello\n", "invalid type for the document: expected a mapping, found a string at line 1 column 1"},
      {"quoted null at the top", "'null'\n",
       "invalid type for the document: expected a mapping, found a string at line 1 column 1"},
      {"two documents", "currentContext: a\n---\ncurrentContext: b\n", "more than one document in the text at line 2 column 1"},
      {"duplicate member", "currentContext: a\ncurrentContext: b\n", "duplicate key `currentContext` at line 2 column 1"},
      {"duplicate unknown key", "contexts:\n  a:\n    x: 1\n    x: 2\n", "duplicate key `x` at line 4 column 5"},
      {"quoted and plain key are the same key", "a: 1\n'a': 2\n", "duplicate key `a` at line 2 column 1"},
      {"null key", "~: 1\n", "mapping key is null at line 1 column 1"},
      {"empty key", "? \n: 1\n", "mapping key is null at line 1 column 2"},
      {"mapping key", "? {a: 1}\n: x\n", "mapping key is a mapping, expected a scalar at line 1 column 3"},
      {"sequence key in an unknown value", "x:\n  ? [a]\n  : 1\n",
       "mapping key is a sequence, expected a scalar at line 2 column 5"},
      {"contexts as a sequence", "contexts: [a]\n",
       "invalid type for `contexts`: expected a mapping, found a sequence at line 1 column 11"},
      {"context as a scalar", "contexts:\n  dev: x\n",
       "invalid type for context `dev`: expected a mapping, found a string at line 2 column 8"},
      {"server as a mapping", "contexts:\n  dev:\n    server: {a: b}\n",
       "invalid type for `server`: expected a string, found a mapping at line 3 column 13"},
      {"oidc without issuer", "contexts:\n  d:\n    oidc:\n      clientId: c\n", "missing field `issuer` at line 4 column 7"},
      {"oidc without both", "contexts:\n  d:\n    oidc: {x: 1}\n", "missing field `issuer` at line 3 column 11"},
      {"oidc without client id", "contexts:\n  d:\n    oidc: {issuer: i}\n", "missing field `clientId` at line 3 column 11"},
      {"malformed context that is not current", "currentContext: a\ncontexts:\n  a: {}\n  b: {oidc: {issuer: i}}\n",
       "missing field `clientId` at line 4 column 13"},
      {"null issuer", "contexts:\n  d:\n    oidc: {issuer: ~, clientId: c}\n",
       "invalid type for `issuer`: expected a string, found null at line 3 column 20"},
      {"scopes as a text", "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: a}\n",
       "invalid type for `scopes`: expected a sequence, found a string at line 3 column 44"},
      {"null scope", "contexts:\n  d:\n    oidc: {issuer: i, clientId: c, scopes: [a, ~]}\n",
       "invalid type for an element of `scopes`: expected a string, found null at line 3 column 48"},
      {"merge of a scalar", "a: &x 1\nb:\n  <<: *x\n",
       "merge key value must be a mapping or a sequence of mappings, found a string at line 3 column 7"},
      {"unknown alias", "a: *nothing\n", "unknown anchor `nothing` at line 1 column 4"},
      {"syntax error", "a: [1, 2\n",
       "did not find expected ',' or ']' at line 2 column 1 (while parsing a flow sequence at line 1 column 4)"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "config";
    TempHome::write_file(path, c.yaml);
    auto got = store::load_config_from(dir_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse);
    // Parse errors print as "failed to parse <path>: <reader message>".
    EXPECT_EQ(got.error().to_string(), "failed to parse " + path.string() + ": " + c.reader_error);
  }
}

// "x: " takes columns 1–3 and the top mapping is the first open collection; the 127 brackets at
// columns 4–130 make 128, so the bracket at column 131 is refused.
TEST_F(Config, DeepNestingFailsWithoutCrashing) {
  std::string deep = "x: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  TempHome::write_file(dir_ / "config", deep);
  auto got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().yaml_error, "nesting deeper than 128 levels at line 1 column 131");
}

// A directory at the file's path fails as an Io error with the system's message.
TEST_F(Config, UnreadableFiles) {
  const auto path = dir_ / "config";
  std::filesystem::create_directory(path);
  auto got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(got.error().to_string(), "failed to read " + path.string() + ": Is a directory");

  std::filesystem::remove(path);
  // C3 28 is a lead byte followed by a byte that is not a continuation, and it is reported as a
  // read failure, not a parse failure.
  TempHome::write_file(path, "currentContext: \xC3\x28\n");
  got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read " + path.string() + ": stream did not contain valid UTF-8");
}

TEST_F(Config, FilesLargerThanTheCapAreUnreadable) {
  // An endless device is read no further than the cap; a file is read up to the cap and no more.
  const auto path = dir_ / "config";
  std::filesystem::create_symlink("/dev/zero", path);
  auto got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read " + path.string() + ": File too large");

  std::filesystem::remove(path);
  TempHome::write_file(path, "");
  // A file of exactly the cap is still read.
  std::filesystem::resize_file(path, store::kMaxFileBytes);
  got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse);  // read: its NUL bytes are no YAML
  // One byte over the cap is refused before parsing.
  std::filesystem::resize_file(path, store::kMaxFileBytes + 1);
  got = store::load_config_from(dir_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read " + path.string() + ": File too large");
}

// An Other error prints its message alone; every other kind prints the message, a colon and its
// cause, and an auth error's cause is the AuthError's own text.
TEST(ConfigErrorText, OtherHasNoColonTheRestShowTheirCause) {
  EXPECT_EQ(ConfigError::make_other("cannot determine home directory").to_string(), "cannot determine home directory");
  EXPECT_EQ(ConfigError::make_parse("failed to parse p", "bad").to_string(), "failed to parse p: bad");
  EXPECT_EQ(ConfigError::make_serialize("failed to serialize credentials", "w").to_string(),
            "failed to serialize credentials: w");
  EXPECT_EQ(ConfigError::make_io("failed to read p", IoError{{}, "Permission denied"}).to_string(),
            "failed to read p: Permission denied");
  const ConfigError auth = ConfigError::make_auth("token refresh failed", oidc_client::AuthError::token_request("Request failed"));
  EXPECT_EQ(auth.to_string(), "token refresh failed: Failed fetching token: Request failed");
  // location names the source file that made the error, here this test file.
  EXPECT_NE(std::string_view(auth.location.file_name()).find("config_test.cpp"), std::string_view::npos);
}

}  // namespace
}  // namespace voramctl_config

// Reading the store's records from composed YAML documents.
#include "voramctl_config/types.hpp"

#include <utility>

#include "yaml.hpp"

namespace voramctl_config {

namespace {

using voram_client::Err;
using yaml::Node;
using yaml::NodePtr;
// Readers report their errors as message text.
template <class T>
using R = voram_client::Result<T, std::string>;

// `subject` names the value: "`server`", "the document", "an element of `scopes`".
std::string type_error(std::string_view subject, std::string_view expected, const Node& found) {
  // E.g. "invalid type for `server`: expected a string, found ", followed by describe(found) and
  // the position from at(found.mark).
  return "invalid type for " + std::string(subject) + ": expected " + std::string(expected) + ", found " +
         std::string(yaml::describe(found)) + yaml::at(found.mark);
}

std::string quoted(std::string_view member) {
  std::string out;
  out.reserve(member.size() + 2);
  out += '`';
  out += member;
  out += '`';
  return out;
}

// The position given is the mapping's, since an absent member has none of its own.
std::string missing_field(std::string_view member, const Node& mapping) {
  return "missing field `" + std::string(member) + "`" + yaml::at(mapping.mark);
}

// A text member: any scalar's text; null is absent.
R<std::optional<std::string>> read_text(const Node& n, std::string_view member) {
  if (n.kind == Node::Kind::Null) return std::optional<std::string>();
  // Mappings and sequences are refused, with the member named in backticks.
  if (n.kind != Node::Kind::Scalar) return Err{type_error(quoted(member), "a string", n)};
  return std::optional<std::string>(n.text);
}

// A text member that must be present: null is refused like any other kind.
R<std::string> read_required_text(const Node& n, std::string_view member) {
  // Null reaches this check and fails with a type error, not a missing-field error.
  if (n.kind != Node::Kind::Scalar) return Err{type_error(quoted(member), "a string", n)};
  return n.text;
}

R<std::optional<std::vector<std::string>>> read_text_list(const Node& n, std::string_view member) {
  if (n.kind == Node::Kind::Null) return std::optional<std::vector<std::string>>();
  if (n.kind != Node::Kind::Sequence) return Err{type_error(quoted(member), "a sequence", n)};
  std::vector<std::string> out;
  out.reserve(n.items.size());
  for (const NodePtr& item : n.items) {
    // The first element that is not a scalar fails the whole list.
    if (item->kind != Node::Kind::Scalar) return Err{type_error("an element of " + quoted(member), "a string", *item)};
    out.push_back(item->text);
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

// Calls `on_member(key, value)` for each entry of a mapping, in order; `what` names the value
// in the error for another kind.
template <class F>
R<void> for_each_member(const Node& n, std::string_view what, F&& on_member) {
  if (n.kind != Node::Kind::Mapping) return Err{type_error(what, "a mapping", n)};
  // Stops at the first failing callback and returns its error, so later entries are not visited. A
  // repeated key reaches the callback once for each occurrence, so member assignments keep the
  // last one.
  for (const yaml::Entry& e : n.entries) VORAM_TRY(on_member(e.key, *e.value));
  return {};
}

R<AuthConfig> read_auth(const Node& n) {
  AuthConfig out;
  VORAM_TRY(for_each_member(n, "`auth`", [&](const std::string& key, const Node& v) -> R<void> {
    // Unknown keys are skipped without error, here and in every reader of fixed keys below.
    if (key == "token") out.token = VORAM_TRY(read_text(v, key));
    else if (key == "tokenCommand") out.tokenCommand = VORAM_TRY(read_text(v, key));
    return {};
  }));
  return out;
}

R<OidcConfig> read_oidc(const Node& n) {
  OidcConfig out;
  bool have_issuer = false;
  bool have_client_id = false;
  // Presence is tracked separately because a null value fails as a type error, while an absent key
  // must fail as a missing field.
  VORAM_TRY(for_each_member(n, "`oidc`", [&](const std::string& key, const Node& v) -> R<void> {
    if (key == "issuer") {
      out.issuer = VORAM_TRY(read_required_text(v, key));
      have_issuer = true;
    } else if (key == "clientId") {
      out.clientId = VORAM_TRY(read_required_text(v, key));
      have_client_id = true;
    } else if (key == "scopes") {
      out.scopes = VORAM_TRY(read_text_list(v, key));
    } else if (key == "clientSecret") {
      out.clientSecret = VORAM_TRY(read_text(v, key));
    }
    return {};
  }));
  // issuer is checked first, so a mapping missing both fields reports issuer.
  if (!have_issuer) return Err{missing_field("issuer", n)};
  if (!have_client_id) return Err{missing_field("clientId", n)};
  return out;
}

R<ContextConfig> read_context(const Node& n, const std::string& name) {
  ContextConfig out;
  // A context written with no body is kept with every member unset.
  if (n.kind == Node::Kind::Null) return out;
  VORAM_TRY(for_each_member(n, "context " + quoted(name), [&](const std::string& key, const Node& v) -> R<void> {
    if (key == "server") {
      out.server = VORAM_TRY(read_text(v, key));
    } else if (key == "defaultTenant") {
      out.defaultTenant = VORAM_TRY(read_text(v, key));
    } else if (key == "oidc") {
      // A null oidc or auth leaves the member unset rather than being read as a mapping, which
      // would fail the type check.
      if (v.kind != Node::Kind::Null) out.oidc = VORAM_TRY(read_oidc(v));
    } else if (key == "auth") {
      if (v.kind != Node::Kind::Null) out.auth = VORAM_TRY(read_auth(v));
    }
    return {};
  }));
  return out;
}

R<Credentials> read_credentials(const Node& n, std::string_view what) {
  Credentials out;
  bool have_access_token = false;
  // Null credentials report the missing access token rather than a type error.
  if (n.kind == Node::Kind::Null) return Err{missing_field("accessToken", n)};
  VORAM_TRY(for_each_member(n, what, [&](const std::string& key, const Node& v) -> R<void> {
    if (key == "accessToken") {
      out.accessToken = VORAM_TRY(read_required_text(v, key));
      have_access_token = true;
    } else if (key == "refreshToken") {
      out.refreshToken = VORAM_TRY(read_text(v, key));
    } else if (key == "expiresAt") {
      out.expiresAt = VORAM_TRY(read_text(v, key));
    }
    return {};
  }));
  if (!have_access_token) return Err{missing_field("accessToken", n)};
  return out;
}

// A mapping from names to records; null gives no entries.
template <class T, class ReadOne>
R<void> read_named(const Node& n, std::string_view member, std::map<std::string, T>& out, ReadOne&& read_one) {
  if (n.kind == Node::Kind::Null) return {};
  return for_each_member(n, quoted(member), [&](const std::string& name, const Node& v) -> R<void> {
    // The record is read before emplace, so a repeated name still fails on a bad value, but
    // emplace keeps the first entry and drops the later one.
    out.emplace(name, VORAM_TRY(read_one(v, name)));
    return {};
  });
}

}  // namespace

R<VoramCtlConfig> VoramCtlConfig::deserialize(std::string_view yaml_text) {
  const NodePtr doc = VORAM_TRY(yaml::load(yaml_text));
  VoramCtlConfig out;
  // An empty document or an explicit null gives the default configuration.
  if (!doc || doc->kind == Node::Kind::Null) return out;
  VORAM_TRY(for_each_member(*doc, "the document", [&](const std::string& key, const Node& v) -> R<void> {
    if (key == "currentContext") {
      out.currentContext = VORAM_TRY(read_text(v, key));
    } else if (key == "contexts") {
      // Cleared so that a repeated contexts key replaces the earlier entries instead of merging
      // with them.
      out.contexts.clear();
      VORAM_TRY(read_named(v, key, out.contexts, read_context));
    }
    return {};
  }));
  return out;
}

R<Credentials> Credentials::deserialize(std::string_view yaml_text) {
  const NodePtr doc = VORAM_TRY(yaml::load(yaml_text));
  // An empty document counts as lacking accessToken, with no position attached.
  if (!doc) return Err{std::string("missing field `accessToken`")};
  return read_credentials(*doc, "the document");
}

R<CredentialsStore> CredentialsStore::deserialize(std::string_view yaml_text) {
  const NodePtr doc = VORAM_TRY(yaml::load(yaml_text));
  CredentialsStore out;
  // Empty and null documents are handled as for the configuration, and other top-level keys are
  // ignored.
  if (!doc || doc->kind == Node::Kind::Null) return out;
  VORAM_TRY(for_each_member(*doc, "the document", [&](const std::string& key, const Node& v) -> R<void> {
    if (key == "contexts") {
      VORAM_TRY(read_named(v, key, out.contexts,
                           [](const Node& c, const std::string& name) { return read_credentials(c, "context " + quoted(name)); }));
    }
    return {};
  }));
  return out;
}

}  // namespace voramctl_config

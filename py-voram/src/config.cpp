/*
 * Builds VoramConfig objects from settings loaded from a config file, then overridden by any
 * arguments given, and exposes five of them through getters and a repr that hides secrets. It also
 * keeps one process-wide default configuration and fills each configuration's ClientSlot with an
 * engine client on first use. Copies of a configuration share one slot, so they share one client.
 * Both lazy paths wait for their PoisonMutex through wait_without_gil, which releases the
 * interpreter lock during the wait. Both paths write their Python-visible records or loads only
 * after letting that mutex go.
 */
#include "config.hpp"

#include <optional>
#include <vector>

#include "binding/entry.hpp"
#include "gil.hpp"
#include "oidc_client/url.hpp"
#include "voram_engine/http.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
using voram_client::Err;
using voram_client::Result;
using voram_engine::ClientError;
using voram_engine::VoramApiClient;
using voram_engine::VoramClientConfig;

namespace {

// Every argument is optional. A conversion failure raises before any file is loaded, because the
// arguments are converted in order first.
PyResult<Ref> config_new(PyTypeObject* type, const vpy::CallArgs& call) {
  static constexpr vpy::Params<12> params{
      "VoramConfig.__new__()",
      {"url", "timeout_seconds", "auth_token", "tenant", "config_path", "tls_no_verify", "oauth_client_id",
       "oauth_client_secret", "oauth_issuer", "oauth_authorize_endpoint", "oauth_token_endpoint", "oauth_scopes"},
      0};
  auto args = VPY_TRY(params.bind(call));
  auto url = VPY_TRY(args.get_optional<std::string>(0));
  auto timeout_seconds = VPY_TRY(args.get_optional<std::uint64_t>(1));
  auto auth_token = VPY_TRY(args.get_optional<std::string>(2));
  auto tenant = VPY_TRY(args.get_optional<std::string>(3));
  auto config_path = VPY_TRY(args.get_optional<std::string>(4));
  auto tls_no_verify = VPY_TRY(args.get_optional<bool>(5));
  auto oauth_client_id = VPY_TRY(args.get_optional<std::string>(6));
  auto oauth_client_secret = VPY_TRY(args.get_optional<std::string>(7));
  auto oauth_issuer = VPY_TRY(args.get_optional<std::string>(8));
  auto oauth_authorize_endpoint = VPY_TRY(args.get_optional<std::string>(9));
  auto oauth_token_endpoint = VPY_TRY(args.get_optional<std::string>(10));
  auto oauth_scopes = VPY_TRY(args.get_optional<std::vector<std::string>>(11));

  // A URL argument replaces the loaded value, and with it any refusal of that value.
  voram_engine::settings::NulUrls nul_urls;
  // With no config_path this loads from std::nullopt. Any loaded URL setting that holds a NUL is
  // noted in nul_urls rather than failing here.
  VoramClientConfig settings = VoramClientConfig::load(config_path, &nul_urls);
  // The fourth value passed to set names the source. The refusal message then points at the
  // caller's argument rather than the file.
  for (const auto& [setting, text] : {std::pair{"url", &url}, std::pair{"oauth_issuer", &oauth_issuer},
                                      std::pair{"oauth_authorize_endpoint", &oauth_authorize_endpoint},
                                      std::pair{"oauth_token_endpoint", &oauth_token_endpoint}}) {
    if (*text) nul_urls.set(setting, **text, "the argument " + std::string(setting));
  }
  // The check comes before any override is applied, so a refused call builds no object.
  if (auto refusal = nul_urls.refusal()) return vpy::raise(PyExc_ValueError, *refusal);
  if (url) settings.url = std::move(*url);
  // Overrides apply only when present. For example, timeout_seconds=0 is present and replaces the
  // loaded timeout with 0.
  if (timeout_seconds) settings.timeout_seconds = *timeout_seconds;
  if (auth_token) settings.auth_token = std::move(auth_token);
  if (tenant) settings.tenant = std::move(tenant);
  if (tls_no_verify) settings.tls_no_verify = *tls_no_verify;
  if (oauth_client_id) settings.oauth_client_id = std::move(oauth_client_id);
  if (oauth_client_secret) settings.oauth_client_secret = std::move(oauth_client_secret);
  if (oauth_issuer) settings.oauth_issuer = std::move(oauth_issuer);
  if (oauth_authorize_endpoint) settings.oauth_authorize_endpoint = std::move(oauth_authorize_endpoint);
  if (oauth_token_endpoint) settings.oauth_token_endpoint = std::move(oauth_token_endpoint);
  if (oauth_scopes) settings.oauth_scopes = std::move(oauth_scopes);

  // The URL must parse; the text is kept exactly as given.
  if (auto parsed = oidc_client::url::parse(settings.url); !parsed) {
    // The parser's message is appended. The object is not created, so the caller gets ValueError
    // and no VoramConfig.
    return vpy::raise(PyExc_ValueError, "Invalid API URL: " + parsed.error());
  }
  // A fresh ClientSlot per construction means two VoramConfig objects built from the same
  // arguments still build separate clients.
  return vpy::PyClass<PyVoramConfig>::wrap_as(type, PyVoramConfig{std::move(settings), std::make_shared<ClientSlot>()});
}

// Maps an absent setting to None and a present one to str, so an empty string stays "" rather than
// None.
Ref optional_text(const std::optional<std::string>& text) { return text ? vpy::make_str(*text) : vpy::none(); }

// Each getter takes shared access to the wrapped object, and a failure to get it propagates as the
// raised error.
PyResult<Ref> get_url(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  return vpy::make_str(config->settings.url);
}

PyResult<Ref> get_timeout_seconds(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  // The timeout is unsigned 64-bit. checked turns a NULL result into the pending Python error.
  return vpy::checked(PyLong_FromUnsignedLongLong(config->settings.timeout_seconds));
}

PyResult<Ref> get_auth_token(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  return optional_text(config->settings.auth_token);
}

PyResult<Ref> get_tenant(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  return optional_text(config->settings.tenant);
}

PyResult<Ref> get_tls_no_verify(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  return vpy::boolean(config->settings.tls_no_verify);
}

// Secrets never show: a set token as '***', the OAuth settings only as configured or not, and a
// password inside the URL as ***.
PyResult<Ref> config_repr(PyObject* self) {
  auto config = VPY_TRY(vpy::PyClass<PyVoramConfig>::shared(self));
  const VoramClientConfig& s = config->settings;
  // The tenant is quoted as stored, without escaping. tls_no_verify is printed in lowercase. OAuth
  // counts as configured when a client id is set, whatever the other OAuth fields hold. For
  // example, with a token set and no tenant: auth_token='***', tenant=None.
  std::string text = "VoramConfig(url='" + voram_engine::http::redact_password(s.url) + "', timeout_seconds=" +
                     std::to_string(s.timeout_seconds) + ", auth_token=" + (s.auth_token ? "'***'" : "None") +
                     ", tenant=" + (s.tenant ? "'" + *s.tenant + "'" : std::string("None")) +
                     ", tls_no_verify=" + (s.tls_no_verify ? "true" : "false") +
                     ", oauth=" + (s.oauth_client_id ? "configured" : "None") + ")";
  return vpy::make_str(text);
}

// Only five settings are readable. The OAuth settings have no getter. The all-null entry ends the
// table.
PyGetSetDef config_getset[] = {
    VPY_GETTER("url", get_url, nullptr),
    VPY_GETTER("timeout_seconds", get_timeout_seconds, nullptr),
    VPY_GETTER("auth_token", get_auth_token, nullptr),
    VPY_GETTER("tenant", get_tenant, nullptr),
    VPY_GETTER("tls_no_verify", get_tls_no_verify, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only construction and repr are supplied as slots.
const PyType_Slot config_slots[] = {
    VPY_SLOT(Py_tp_new, &vpy::new_slot<config_new>),
    VPY_SLOT(Py_tp_repr, &vpy::unary_slot<config_repr>),
};

// The process-wide default configuration: made on first use and never destroyed.
struct DefaultConfig {
  // A lock that reports whether a holder failed while holding it; callers check poisoned() after
  // taking it.
  voram_engine::PoisonMutex mutex;
  std::optional<PyVoramConfig> config;  // guarded by `mutex`; set once
  // Why the configuration may not be used, each time it is asked for: a URL in effect that holds
  // a NUL character. Guarded by `mutex`; set with `config`.
  std::optional<std::string> refusal;
};

// Joins the caller's prefix with the library's poisoned-lock text.
std::string poisoned(std::string_view what) { return std::string(what) + std::string(voram_engine::kPoisonedLock); }

}  // namespace

// Built once on first call and returned by reference, so the fields it points to must outlive
// every use.
const vpy::ClassDef& PyVoramConfig::class_def() {
  static const vpy::ClassDef def{
      .name = "VoramConfig",
      .doc = "VoramConfig(url=None, timeout_seconds=None, auth_token=None, tenant=None, config_path=None, "
             "tls_no_verify=None, oauth_client_id=None, oauth_client_secret=None, oauth_issuer=None, "
             "oauth_authorize_endpoint=None, oauth_token_endpoint=None, oauth_scopes=None)\n--\n\n"
             "Python wrapper for VoramClientConfig.\n"
             "\n"
             "The `cached_client` field lazily holds the API client, so that the HTTP client, the\n"
             "async runtime and the OAuth token provider are reused across `execute()` calls.\n"
             "\n"
             "The field has three layers: a shared handle, so that every copy of this config uses the\n"
             "same slot; a mutex around the optional client, held only briefly for the one-time\n"
             "initialisation; and a shared handle to the client itself, so that several callers can\n"
             "use it at once.\n"
             "\n"
             "**Note:** The cached client is **not** invalidated if the config is changed after\n"
             "construction. Users who need different settings should create a new `VoramConfig`.",
      .getset = config_getset,
      .slots = config_slots,
  };
  return def;
}

namespace config {

// Checks under the lock first, loads unlocked if nothing is stored, then stores under the lock
// only if still empty.
Result<PyVoramConfig, ClientError> get_default_config() {
  // Allocated on the first call and never deleted.
  static DefaultConfig* const slot = new DefaultConfig();
  // A stored refusal becomes a ClientError whose first field is true. Otherwise the caller gets a
  // copy of the default, sharing its one ClientSlot.
  auto stored = [&]() -> Result<PyVoramConfig, ClientError> {
    if (slot->refusal) return Err{ClientError{true, *slot->refusal}};
    return PyVoramConfig(*slot->config);
  };
  {
    // A thread blocked here releases the interpreter lock while it waits, so the holder can still
    // run Python code.
    auto guard = slot->mutex.lock_with([](auto block) { wait_without_gil(block); });
    // The first field is false, so this is not reported as a refused setting.
    if (slot->mutex.poisoned()) return Err{ClientError{false, poisoned("Default config lock poisoned: ")}};
    if (slot->config) return stored();
  }
  // Loaded with the lock let go: loading may write a warning record, which runs Python code,
  // during which another thread may take the interpreter lock and fork. Two threads that race
  // here both load; the first to store its settings wins.
  voram_engine::settings::NulUrls nul_urls;
  VoramClientConfig loaded = VoramClientConfig::load(std::nullopt, &nul_urls);
  auto guard = slot->mutex.lock_with([](auto block) { wait_without_gil(block); });
  if (slot->mutex.poisoned()) return Err{ClientError{false, poisoned("Default config lock poisoned: ")}};
  // A losing thread's loaded settings and NUL notes are discarded. Every caller then sees the
  // winner's configuration.
  if (!slot->config) {
    slot->config.emplace(PyVoramConfig{std::move(loaded), std::make_shared<ClientSlot>()});
    // Stored with the configuration, so the same refusal is returned at each later call.
    slot->refusal = nul_urls.refusal();
  }
  return stored();
}

}  // namespace config

Result<std::shared_ptr<VoramApiClient>, ClientError> get_or_init_client(const PyVoramConfig& config) {
  ClientSlot& slot = *config.cached_client;
  std::shared_ptr<VoramApiClient> built;
  {
    // The lock stays held through the build, so concurrent callers wait for the one build instead
    // of building twice.
    auto guard = slot.mutex.lock_with([](auto block) { wait_without_gil(block); });
    if (slot.mutex.poisoned()) return Err{ClientError{false, poisoned("Client cache lock poisoned: ")}};
    if (slot.client) return slot.client;
    // Builds from a clone of the settings. On failure VORAM_TRY returns the error and leaves
    // slot.client empty, so a later call tries again.
    slot.client = VORAM_TRY(VoramApiClient::build(config.settings.clone()));
    // A local share is kept so the client can still be used after the lock is released.
    built = slot.client;
  }
  // Written with the lock let go: the record runs Python code, during which another thread may
  // take the interpreter lock, and so wait for this lock or fork while it is held.
  built->log_created();
  return built;
}

}  // namespace voram_py

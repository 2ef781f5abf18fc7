#include "config.hpp"

#include "binding/entry.hpp"
#include "unavailable.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

PyResult<Ref> config_new(PyTypeObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<12> params{
      "VoramConfig.__new__()",
      {"url", "timeout_seconds", "auth_token", "tenant", "config_path", "tls_no_verify", "oauth_client_id",
       "oauth_client_secret", "oauth_issuer", "oauth_authorize_endpoint", "oauth_token_endpoint", "oauth_scopes"},
      0};
  VPY_TRY(params.bind(call));
  return not_yet_available("VoramConfig");
}

const PyType_Slot config_slots[] = {VPY_SLOT(Py_tp_new, &vpy::new_slot<config_new>)};

}  // namespace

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
      .slots = config_slots,
  };
  return def;
}

}  // namespace voram_py

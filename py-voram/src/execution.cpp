#include "execution.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_client.hpp"
#include "binding/entry.hpp"
#include "config.hpp"
#include "gil.hpp"
#include "json_convert.hpp"
#include "log_bridge.hpp"
#include "oidc_client/interrupt.hpp"
#include "oidc_client/process.hpp"
#include "table_builder.hpp"
#include "voram_client/node_serialization.hpp"
#include "voram_client/value_node_ref.hpp"
#include "voram_engine/runtime.hpp"
#include "voram_engine/settings.hpp"
#include "voram_log/log.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
using voram_client::Node;
using voram_engine::ApiResponse;
using voram_engine::Params;
using voram_engine::RequestOverrides;
using voram_engine::ResponseFormat;
using voram_engine::VoramApiClient;

const char* const kExecuteDoc =
    "execute($self, params=None, config=None, url=None, api_token=None, output_format=None, write_to=None, "
    "timeout_seconds=None)\n--\n\n"
    "Execute this table builder against the Voram API\n"
    "\n"
    "# Arguments\n"
    "* `params` - Optional dictionary of runtime parameters\n"
    "* `config` - Optional VoramConfig (use this when OAuth is configured)\n"
    "* `url` - Optional API URL override, for this request only\n"
    "* `api_token` - Optional API token override, for this request only\n"
    "* `output_format` - \"json\" (default), \"csv\", \"table\" or \"parquet\"\n"
    "* `write_to` - Optional output writer name, for a server-side write\n"
    "* `timeout_seconds` - Optional request timeout override, for this request only\n"
    "\n"
    "# Returns\n"
    "A dict or list for json, a string for csv and table, bytes for parquet";

namespace {

constexpr std::string_view kTableBuilderTarget = "_voram_native::table_builder";

// A request started by a handler of one of the records that a request on the same thread writes
// would wait for its own records, and so for the handler's lock, which this thread holds.
PyResult<void> refuse_inside_a_record_of_a_request() {
  if (delivering_a_record() && voram_engine::runtime::current() != nullptr) {
    return vpy::raise(PyExc_RuntimeError,
                      "Cannot send a request from a logging handler or filter that handles a record of a request in "
                      "progress on this thread; hand the work to another thread (for example with "
                      "logging.handlers.QueueHandler)");
  }
  return {};
}

// A `params` argument: a dict (or subclass).
struct DictArg {};

// A configuration argument or the default, with its engine client.
struct Connection {
  PyVoramConfig config;
  std::shared_ptr<VoramApiClient> client;
};

// What one request owns while it runs without the interpreter lock.
struct RequestPieces {
  std::vector<Node> nodes;
  std::string target;
  Params params;
  std::optional<std::string> output;
  ResponseFormat format = ResponseFormat::Json;
  RequestOverrides overrides;
  std::shared_ptr<VoramApiClient> client;
};

PyResult<PyVoramConfig> configuration(std::optional<PyVoramConfig> given) {
  if (given) return std::move(*given);
  auto loaded = config::get_default_config();
  if (!loaded) {
    const voram_engine::ClientError& error = loaded.error();
    return vpy::raise(error.refused_setting ? PyExc_ValueError : PyExc_RuntimeError, error.message);
  }
  return std::move(*loaded);
}

PyResult<std::shared_ptr<VoramApiClient>> engine_client(const PyVoramConfig& config) {
  auto client = get_or_init_client(config);
  if (!client) {
    const voram_engine::ClientError& error = client.error();
    if (error.refused_setting) return vpy::raise(PyExc_ValueError, error.message);
    return vpy::raise(PyExc_RuntimeError, "Failed to create API client: " + error.message);
  }
  return std::move(*client);
}

PyResult<ResponseFormat> response_format(const std::optional<std::string>& text) {
  if (!text) return ResponseFormat::Json;
  auto format = voram_engine::response_format_from_str(*text);
  if (!format) return vpy::raise(PyExc_ValueError, format.error());
  return *format;
}

// The dict's items, listed once through its `items`, into the name-ordered map.
PyResult<Params> convert_params(const std::optional<PyObject*>& dict) {
  Params params;
  if (!dict) return params;
  Ref items = VPY_TRY(vpy::checked(PyObject_CallMethod(*dict, "items", nullptr)));
  Ref iterator = VPY_TRY(vpy::checked(PyObject_GetIter(items.get())));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    auto [key, value] = VPY_TRY(vpy::FromPy<std::pair<PyObject*, PyObject*>>::convert(item.get()));
    std::string_view name = VPY_TRY(vpy::utf8_of(key));
    voram_client::json::Value converted = VPY_TRY(json_convert::python_to_json_value(value));
    params.insert_or_assign(std::string(name), std::move(converted));
  }
  if (PyErr_Occurred() != nullptr) return vpy::raised();
  return params;
}

// Whether the calling thread is the main thread, the one Python runs signal handlers on (after
// fork(), the thread that forked). Call with the interpreter lock held.
bool on_main_thread() {
  static std::uint64_t known_generation = ~std::uint64_t{0};  // guarded by the interpreter lock
  static unsigned long main_ident = 0;
  const std::uint64_t generation = oidc_client::process::fork_generation();
  if (known_generation != generation) {
    auto ident = []() -> PyResult<unsigned long> {
      Ref threading = VPY_TRY(vpy::checked(PyImport_ImportModule("threading")));
      Ref main = VPY_TRY(vpy::checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr)));
      Ref value = VPY_TRY(vpy::checked(PyObject_GetAttrString(main.get(), "ident")));
      const unsigned long id = PyLong_AsUnsignedLong(value.get());
      if (PyErr_Occurred() != nullptr) return vpy::raised();
      return id;
    }();
    if (!ident) {
      // No threading module to ask (the interpreter is finalising): the request is not interrupted.
      PyErr_Clear();
      return false;
    }
    main_ident = *ident;
    known_generation = generation;
  }
  return PyThread_get_thread_ident() == main_ident;
}

// The exception a signal handler raised while a request ran, kept aside until the request ends.
// The request may go on after the first one (a token request that must finish once sent), and
// the next check runs the handlers again, which must not find an exception set. Only touched
// with the interpreter lock held; one never restored (a thread ended by the interpreter's
// finalisation) is left as it is.
class RaisedBySignal {
 public:
  RaisedBySignal() = default;
  RaisedBySignal(const RaisedBySignal&) = delete;
  RaisedBySignal& operator=(const RaisedBySignal&) = delete;

  // Takes the exception now set, in place of any kept before: the latest handler's is the call's.
  void take() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
    PyErr_Fetch(&type_, &value_, &traceback_);
  }
  // Sets the kept exception again; true when there was one.
  bool restore() {
    if (type_ == nullptr) return false;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    return true;
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Lets Ctrl-C stop a request: takes the interpreter lock back briefly to run pending signal
// handlers; a handler that raises (KeyboardInterrupt) stops the request, and its exception is
// kept for the call.
class SignalCheck final : public oidc_client::interrupt::Check {
 public:
  SignalCheck(ReleasedGil& released, RaisedBySignal& raised) : released_(released), raised_(raised) {}
  bool stop_requested() override {
    return released_.with_gil([this] {
      if (PyErr_CheckSignals() == 0) return false;
      raised_.take();
      return true;
    });
  }

 private:
  ReleasedGil& released_;
  RaisedBySignal& raised_;
};

// Runs the request on the shared runtime without the interpreter lock, then turns the answer or
// the failure into the call's result. On the main thread a signal handler that raises while the
// request waits ends it, and its exception is the call's.
PyResult<Ref> run_request(RequestPieces pieces, std::string_view failure_prefix) {
  using Outcome = voram_client::Result<ApiResponse, std::string>;
  const bool interruptible = on_main_thread();
  RaisedBySignal raised;
  auto finished = without_gil([&](ReleasedGil& released) {
    SignalCheck check(released, raised);
    std::optional<oidc_client::interrupt::Scope> scope;
    if (interruptible) scope.emplace(check);
    auto result = voram_engine::runtime::block_on_shared([&pieces]() -> Outcome {
      Outcome outcome = pieces.client->send_single_calculation(pieces.nodes, pieces.target, pieces.params,
                                                               pieces.output, pieces.format, pieces.overrides);
      pieces.client.reset();
      pieces.overrides = {};
      return outcome;
    });
    return result;
  });
  // A handler's exception is the call's outcome, whatever became of the request.
  if (raised.restore()) return vpy::raised();
  if (!finished) return vpy::raise(PyExc_RuntimeError, "block_on_shared worker thread panicked");
  Outcome& outcome = *finished;
  if (!outcome) return vpy::raise(PyExc_RuntimeError, std::string(failure_prefix) + outcome.error());
  return api_response_to_python(*outcome, failure_prefix);
}

}  // namespace

}  // namespace voram_py

template <>
struct vpy::FromPy<voram_py::DictArg> {
  static vpy::PyResult<PyObject*> convert(PyObject* obj) {
    if (!PyDict_Check(obj)) return vpy::raise_type_check(obj, "PyDict");
    return obj;
  }
};

namespace voram_py {

PyResult<Ref> table_builder_execute(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<7> kParams{
      "TableBuilder.execute()",
      {"params", "config", "url", "api_token", "output_format", "write_to", "timeout_seconds"},
      0};
  auto args = VPY_TRY(kParams.bind(call));
  auto builder = VPY_TRY(vpy::PyClass<PyTableBuilder>::exclusive(self));
  const voram_client::dsl::table_ops::TableBuilder& pipeline = builder->pipeline;
  auto params = VPY_TRY(args.get_optional<DictArg>(0));
  auto given_config = VPY_TRY(args.get_optional<vpy::CopyOf<PyVoramConfig>>(1));
  auto url = VPY_TRY(args.get_optional<std::string>(2));
  auto api_token = VPY_TRY(args.get_optional<std::string>(3));
  auto output_format = VPY_TRY(args.get_optional<std::string>(4));
  auto write_to = VPY_TRY(args.get_optional<std::string>(5));
  auto timeout_seconds = VPY_TRY(args.get_optional<std::uint64_t>(6));
  if (url && voram_engine::settings::holds_nul(*url)) {
    return vpy::raise(PyExc_ValueError, voram_engine::settings::nul_url_message("url", "the argument url"));
  }
  VPY_TRY(refuse_inside_a_record_of_a_request());

  PyVoramConfig config = VPY_TRY(configuration(std::move(given_config)));
  RequestPieces pieces;
  pieces.client = VPY_TRY(engine_client(config));
  pieces.overrides = RequestOverrides{std::move(url), std::move(api_token), timeout_seconds};
  pieces.format = VPY_TRY(response_format(output_format));
  // A copy is built, so the builder stays as it was; the build always yields the current table.
  pieces.nodes = VPY_TRY(build_plan(pipeline));
  pieces.target = std::string(pieces.nodes.back().name.view());
  pieces.params = VPY_TRY(convert_params(params));
  pieces.output = std::move(write_to);
  return run_request(std::move(pieces), "API request failed: ");
}

PyResult<Ref> execute_nodes(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<7> params{
      "execute_nodes()",
      {"nodes_json", "target_node_name", "params", "config", "output_format", "output", "api_token"},
      2};
  auto args = VPY_TRY(params.bind(call));
  std::string_view nodes_json = VPY_TRY(args.get<std::string_view>(0));
  std::string target = VPY_TRY(args.get<std::string>(1));
  auto params_dict = VPY_TRY(args.get_optional<DictArg>(2));
  auto given_config = VPY_TRY(args.get_optional<vpy::CopyOf<PyVoramConfig>>(3));
  auto output_format = VPY_TRY(args.get_optional<std::string>(4));
  auto output = VPY_TRY(args.get_optional<std::string>(5));
  auto api_token = VPY_TRY(args.get_optional<std::string>(6));

  auto nodes = voram_client::read_node_list(nodes_json);
  if (!nodes) return vpy::raise(PyExc_ValueError, "Failed to parse nodes JSON: " + nodes.error().to_string());
  if (nodes->empty()) return vpy::raise(PyExc_ValueError, "Cannot execute: no graph nodes provided");
  VPY_TRY(refuse_inside_a_record_of_a_request());

  VORAM_LOG_INFO(kTableBuilderTarget, "execute_nodes — target=" + target + ", nodes=" + std::to_string(nodes->size()) +
                                          ", format=" + (output_format ? *output_format : std::string("json")));
  if (voram_log::enabled(voram_log::Level::Trace)) {
    std::string names = "  node names: [";
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      if (i > 0) names += ", ";
      names += voram_client::debug_string((*nodes)[i].name);
    }
    names += "]";
    VORAM_LOG_TRACE(kTableBuilderTarget, names);
  }
  if (!given_config) VORAM_LOG_DEBUG(kTableBuilderTarget, "No config provided, using default");

  PyVoramConfig config = VPY_TRY(configuration(std::move(given_config)));
  RequestPieces pieces;
  pieces.client = VPY_TRY(engine_client(config));
  pieces.format = VPY_TRY(response_format(output_format));
  pieces.params = VPY_TRY(convert_params(params_dict));
  pieces.nodes = std::move(*nodes);
  pieces.target = std::move(target);
  pieces.overrides.api_token = std::move(api_token);
  pieces.output = std::move(output);
  return run_request(std::move(pieces), "Engine request failed: ");
}

}  // namespace voram_py

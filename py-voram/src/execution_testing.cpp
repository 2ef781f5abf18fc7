// Internal hooks for the tests of execution (test build only; see testing_hooks.hpp).
#include "execution_testing.hpp"

#include <stdexcept>
#include <thread>

#include "binding/entry.hpp"
#include "gil.hpp"
#include "json_convert.hpp"
#include "testing_hooks.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_engine/runtime.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
namespace runtime = voram_engine::runtime;

namespace {

// _testing_block_on_shared(panic, inside_runtime): runs an operation through block_on_shared,
// from inside another runtime when asked; gives whether it ran on a thread other than the
// caller's.
PyResult<Ref> testing_block_on_shared(PyObject*, const vpy::CallArgs& call) {
  // Both arguments are required booleans.
  static constexpr vpy::Params<2> params{"_testing_block_on_shared()", {"panic", "inside_runtime"}};
  auto args = VPY_TRY(params.bind(call));
  const bool panic = VPY_TRY(args.get<bool>(0));
  const bool inside = VPY_TRY(args.get<bool>(1));
  // Taken while the interpreter lock is still held, so the operation can compare its own thread
  // against the caller's.
  const std::thread::id caller = std::this_thread::get_id();
  auto run = [&] {
    // The interpreter lock is released around block_on_shared, as a real request does.
    return without_gil([&](ReleasedGil&) {
      return runtime::block_on_shared([&] {
        // A thrown exception shows up as an empty result, which is raised below as the
        // worker-panicked RuntimeError.
        if (panic) throw std::logic_error("operation failed");
        return std::this_thread::get_id() != caller;
      });
    });
  };
  // The lambda runs at once, so the other runtime and its guard live only for the one run.
  auto result = [&] {
    if (!inside) return run();
    // This thread is inside a runtime of its own, and block_on_shared must still work from here.
    runtime::Runtime other;
    runtime::Runtime::EnterGuard entered(other);
    return run();
  }();
  if (!result) return vpy::raise(PyExc_RuntimeError, "block_on_shared worker thread panicked");
  return vpy::boolean(*result);
}

// _testing_in_other_runtime(callback): calls `callback()` while this thread is inside another
// runtime.
PyResult<Ref> testing_in_other_runtime(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_in_other_runtime()", {"callback"}};
  auto args = VPY_TRY(params.bind(call));
  // The guard keeps the thread inside `other` until the callback has returned. The callback's
  // exception, if any, propagates through checked.
  runtime::Runtime other;
  runtime::Runtime::EnterGuard entered(other);
  return vpy::checked(PyObject_CallNoArgs(args.raw(0)));
}

// The count of runtimes created so far, returned as a Python int, lets tests see whether a runtime
// was reused.
PyResult<Ref> testing_runtime_creations(PyObject*) { return vpy::make_int(runtime::testing::creations()); }

PyResult<Ref> testing_fail_next_runtime_creation(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_fail_next_runtime_creation()", {"message"}};
  auto args = VPY_TRY(params.bind(call));
  // Arms a one-shot failure: the next runtime creation fails with this message.
  runtime::testing::fail_next_creation(VPY_TRY(args.get<std::string>(0)));
  return vpy::none();
}

// _testing_to_json(value): the value converted to JSON, as compact text.
PyResult<Ref> testing_to_json(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_to_json()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  // Uses the same conversion that execute applies to params, so tests exercise that path directly.
  voram_client::json::Value value = VPY_TRY(json_convert::python_to_json_value(args.raw(0)));
  return vpy::make_str(voram_client::json::to_string(value));
}

// _testing_from_json(text): the JSON text converted to Python objects.
PyResult<Ref> testing_from_json(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_from_json()", {"text"}};
  auto args = VPY_TRY(params.bind(call));
  auto value = voram_client::json::parse(VPY_TRY(args.get<std::string_view>(0)));
  // A parse failure becomes ValueError carrying the parser's message.
  if (!value) return vpy::raise(PyExc_ValueError, value.error().to_string());
  return json_convert::json_value_to_python(*value);
}

// All but one hook take arguments; the creation count takes none. The null entry ends the table.
PyMethodDef hooks[] = {
    VPY_FASTCALL("_testing_block_on_shared", testing_block_on_shared, nullptr),
    VPY_FASTCALL("_testing_in_other_runtime", testing_in_other_runtime, nullptr),
    VPY_NOARGS("_testing_runtime_creations", testing_runtime_creations, nullptr),
    VPY_FASTCALL("_testing_fail_next_runtime_creation", testing_fail_next_runtime_creation, nullptr),
    VPY_FASTCALL("_testing_to_json", testing_to_json, nullptr),
    VPY_FASTCALL("_testing_from_json", testing_from_json, nullptr),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Registers every hook in the table on the module through the shared helper, passing the module's
// name.
PyResult<void> add_execution_testing_hooks(PyObject* module, PyObject* module_name) {
  return add_hook_functions(module, module_name, hooks);
}

}  // namespace voram_py

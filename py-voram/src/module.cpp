// The module `_voram_native`: its entry, its body and its function table.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "binding/entry.hpp"
#include "binding/module_attrs.hpp"
#include "config.hpp"
#include "execution.hpp"
#include "expressions.hpp"
#include "log_bridge.hpp"
#include "models.hpp"
#include "table_builder.hpp"
#ifdef VORAM_TEST_HOOKS
#include "testing_hooks.hpp"
#endif

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

// Single-phase definition with no methods table and no slots: the functions are attached one by
// one in init_module, each bound to the module object, and enter calls PyModule_Create2 with this
// definition at most once per successful build.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_voram_native",
    "Python bindings for Voram Engine - New Architecture",
    0,  // no per-interpreter state: the module is built once per process
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that first imported the module; every other one is refused.
std::atomic<std::int64_t> first_interpreter{-1};
// The one module object, kept for the life of the process once built.
PyObject* built_module = nullptr;
// Held by the thread that builds the module for the whole build, and released when enter returns.
// A second importing thread blocks on it with the interpreter lock released; once it gets the
// mutex it sees built_module set and returns that module instead of building another.
std::mutex build_mutex;
// The thread running the body while it builds the module. A module the body imports may import
// this one again on that same thread (a file in the working directory named like a standard
// module, say), which can never wait for the build it is part of.
std::atomic<std::thread::id> building_thread{};
// The log bridge of the first build that installed one, or null before that. Only the first bridge
// is stored here, so a build retried after a failed one leaves the first bridge in place.
std::atomic<PythonLogBridge*> log_reset_handle{nullptr};

// The argument is unused, as for every no-argument function. With no bridge recorded the call does
// nothing; either way it returns None.
PyResult<Ref> reset_native_log_filter(PyObject*) {
  if (PythonLogBridge* bridge = log_reset_handle.load()) reset_log_bridge(*bridge);
  return vpy::none();
}

// The loop in init_module walks this table up to the all-null sentinel at its end, so that entry
// must stay last. Each docstring begins with a "name(args)\n--\n\n" line, from which CPython
// derives the function's text signature. PyCFunction_NewEx keeps a pointer to its entry, which is
// why the table has static storage.
PyMethodDef functions[] = {
    VPY_FASTCALL("col", col, "col(name)\n--\n\nCreate a column reference expression"),
    VPY_FASTCALL("left_col", left_col,
                 "left_col(name)\n--\n\n"
                 "Create a column reference to a column from the left table in a join context.\n"
                 "\n"
                 "This function is meant for `with_columns_from()`: the sentinel table name \"__LEFT__\"\n"
                 "is replaced with the actual left table name during the join.\n"
                 "\n"
                 "# Arguments\n"
                 "* `name` - The name of the column in the left table\n"
                 "\n"
                 "# Returns\n"
                 "An Expression referencing the column of the left table"),
    VPY_FASTCALL("right_col", right_col,
                 "right_col(name)\n--\n\n"
                 "Create a column reference to a column from the right table in a join context.\n"
                 "\n"
                 "This function is meant for `with_columns_from()`: the sentinel table name \"__RIGHT__\"\n"
                 "is replaced with the actual right table name during the join.\n"
                 "\n"
                 "# Arguments\n"
                 "* `name` - The name of the column in the right table\n"
                 "\n"
                 "# Returns\n"
                 "An Expression referencing the column of the right table"),
    VPY_FASTCALL("lit_str", lit_str, "lit_str(value)\n--\n\nCreate a literal string expression"),
    VPY_FASTCALL("lit_int", lit_int, "lit_int(value)\n--\n\nCreate a literal integer expression"),
    VPY_FASTCALL("lit_float", lit_float, "lit_float(value)\n--\n\nCreate a literal float expression"),
    VPY_FASTCALL("lit_bool", lit_bool, "lit_bool(value)\n--\n\nCreate a literal boolean expression"),
    VPY_FASTCALL("lit_date", lit_date,
                 "lit_date(value)\n--\n\n"
                 "Create a literal date expression from a Python date object\n"
                 "\n"
                 "# Arguments\n"
                 "* `value` - A Python datetime.date object\n"
                 "\n"
                 "# Example\n"
                 "```python\n"
                 "from datetime import date\n"
                 "lit_date(date(2024, 1, 15))\n"
                 "```"),
    VPY_FASTCALL("lit_datetime", lit_datetime,
                 "lit_datetime(value)\n--\n\n"
                 "Create a literal datetime expression from a Python datetime object\n"
                 "\n"
                 "# Arguments\n"
                 "* `value` - A Python datetime.datetime object\n"
                 "\n"
                 "# Example\n"
                 "```python\n"
                 "from datetime import datetime\n"
                 "lit_datetime(datetime(2024, 1, 15, 10, 30, 0))\n"
                 "```"),
    VPY_FASTCALL("lit_value", lit_value,
                 "lit_value(value)\n--\n\n"
                 "Create a literal expression from various Python types\n"
                 "Accepts: int, float, str, bool, date, datetime"),
    VPY_FASTCALL("when_condition", when_condition,
                 "when_condition(condition)\n--\n\n"
                 "Creates a new conditional expression builder starting with a `when` clause\n"
                 "\n"
                 "# Examples\n"
                 "```python\n"
                 "grade = (\n"
                 "    when_condition(col(\"score\") >= lit_int(90)).then(\"A\")\n"
                 "    .when(col(\"score\") >= lit_int(80)).then(\"B\")\n"
                 "    .otherwise(\"C\")\n"
                 ")\n"
                 "```"),
    VPY_FASTCALL("row_index", row_index,
                 "row_index(offset=None)\n--\n\nCreate an expression containing the index of the current row"),
    VPY_NOARGS("len", py_len,
               "len()\n--\n\n"
               "Create an expression that returns the number of rows (length) in the current context.\n"
               "\n"
               "This is the equivalent of `COUNT(*)` in SQL and needs no column reference.\n"
               "\n"
               "# Examples\n"
               "```python\n"
               "# the number of rows of the table\n"
               "len()\n"
               "\n"
               "# the number of rows within each category\n"
               "len().over([col(\"category\")])\n"
               "```"),
    VPY_FASTCALL("sql_column", sql_column, "sql_column(name, data_type, data_view, sql_projection)\n--\n\n"),
    VPY_FASTCALL("http_column", http_column, "http_column(name, data_type, data_view, params)\n--\n\n"),
    VPY_FASTCALL("execute_nodes", execute_nodes,
                 "execute_nodes(nodes_json, target_node_name, params=None, config=None, output_format=None, "
                 "output=None, api_token=None)\n--\n\n"
                 "Execute pre-built graph nodes against the Voram Engine API.\n"
                 "\n"
                 "This is the primary entry point of the serving layer: it takes graph nodes that are\n"
                 "already serialised (from `TableBuilder.build_json()`), sends them to the engine and\n"
                 "releases the GIL while the request runs, so that other Python threads can proceed.\n"
                 "\n"
                 "# Arguments\n"
                 "* `nodes_json` - The graph nodes as a JSON array\n"
                 "* `target_node_name` - The name of the node whose result is returned\n"
                 "* `params` - Optional dictionary of runtime parameters\n"
                 "* `config` - Optional VoramConfig\n"
                 "* `output_format` - \"json\" (default), \"csv\", \"table\" or \"parquet\"\n"
                 "* `output` - Optional output target\n"
                 "* `api_token` - Optional bearer token passed through to the engine\n"
                 "\n"
                 "# Returns\n"
                 "Parsed result based on output_format"),
    VPY_NOARGS("reset_native_log_filter", reset_native_log_filter,
               "reset_native_log_filter()\n--\n\n"
               "Reset the cached native-to-Python log level filter.\n"
               "\n"
               "Call this from Python after the logging module has been reconfigured (for example\n"
               "after `configure_logger()`), so that the log bridge picks up the new effective level."),
    {nullptr, nullptr, 0, nullptr},
};

// Binds the entry to the module, so the function's self is the module and its __module__ is
// module_name. The attribute name is read back from the new function's __name__ rather than taken
// from ml_name. Any failing step returns its pending Python error, and the function object is
// released without being added.
PyResult<void> add_function(PyObject* module, PyObject* module_name, PyMethodDef& def) {
  Ref function = VPY_TRY(vpy::checked(PyCFunction_NewEx(&def, module, module_name)));
  Ref name = VPY_TRY(vpy::checked(PyObject_GetAttrString(function.get(), "__name__")));
  std::string_view text = VPY_TRY(vpy::utf8_of(name.get()));
  return vpy::add_attribute(module, text, std::move(function));
}

// Steps run in a fixed order: logging, the log bridge, the version, the classes, the two
// enumerations and then the functions. A failure returns at once and leaves a partly filled
// module, which enter then drops. A logging module that cannot be imported is not reported as an
// exception; it ends the process through vpy::panic with the pending error's text.
PyResult<void> init_module(PyObject* module) {
  Ref logging = Ref::steal(PyImport_ImportModule("logging"));
  if (!logging) vpy::panic("Failed to initialize python logging: " + vpy::take_pending_error_text());
  PythonLogBridge* bridge = VPY_TRY(install_log_bridge(std::move(logging)));
  PythonLogBridge* no_handle = nullptr;
  // Stores the bridge only while the handle is still null. After a build fails and a later one
  // succeeds, the handle keeps the bridge of the first attempt.
  log_reset_handle.compare_exchange_strong(no_handle, bridge);

  VPY_TRY(vpy::add_attribute(module, "__version__", vpy::make_str("0.6.0")));

  VPY_TRY(vpy::add_class<PyDataType>(module));
  VPY_TRY(vpy::add_class<PyVoramConfig>(module));
  VPY_TRY(vpy::add_class<PyExpression>(module));
  VPY_TRY(vpy::add_class<PyCondition>(module));
  VPY_TRY(vpy::add_class<PyWhenBuilder>(module));
  VPY_TRY(vpy::add_class<PyThenBuilder>(module));
  VPY_TRY(vpy::add_class<PyChainedWhenBuilder>(module));
  VPY_TRY(vpy::add_class<PyTableBuilder>(module));
  VPY_TRY(vpy::add_class<SourceNode>(module));
  VPY_TRY(vpy::add_class<PySqlValueNode>(module));
  VPY_TRY(vpy::add_class<PyForkContext>(module));
  VPY_TRY(vpy::add_class<PyForkBranchBuilder>(module));
  VPY_TRY(vpy::add_class<PyPartitionContext>(module));
  VPY_TRY(vpy::add_class<PyPartitionBranchBuilder>(module));
  VPY_TRY(vpy::add_class<PyBreakdownBuilder>(module));
  VPY_TRY(vpy::add_class<PyUnpivotBuilder>(module));
  VPY_TRY(vpy::add_class<PyNodeMetadata>(module));

  // These run after the classes are added. They build DataType and JoinMode and mark them with the
  // attributes that extract_data_type and extract_join_mode look for.
  VPY_TRY(register_data_types_module(module));
  VPY_TRY(register_join_mode_module(module));

  Ref module_name = vpy::make_str("_voram_native");
  // One module-name string is shared by every function as its __module__.
  for (PyMethodDef* def = functions; def->ml_name != nullptr; ++def) {
    VPY_TRY(add_function(module, module_name.get(), *def));
  }

#ifdef VORAM_TEST_HOOKS
  // Only the test build of the module carries these; the product has no way to reach them.
  VPY_TRY(add_testing_hooks(module, module_name.get()));
#endif
  // Success is an empty result; enter publishes the module only after this returns.
  return {};
}

// Every import in every interpreter reaches this function. The interpreter check comes first, so a
// second interpreter is refused even after the module is built. For example, the first import from
// interpreter 0 stores 0, a later import from 0 passes, and an import from interpreter 1 finds 0
// and raises ImportError.
PyResult<Ref> enter() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // -1 is the failure value of PyInterpreterState_GetID, which has already set an exception.
  if (id == -1) return vpy::raised();
  std::int64_t first = -1;
  if (!first_interpreter.compare_exchange_strong(first, id) && first != id) {
    return vpy::raise(PyExc_ImportError,
                      "_voram_native does not support subinterpreters: it can be imported only in the "
                      "interpreter that imported it first");
  }
  // The fast path for every import after the first successful build. It runs with the interpreter
  // lock held and does not touch the mutex.
  if (built_module != nullptr) return Ref::borrow(built_module);
  // Same-thread re-entry. The mutex below is already held by this thread and could never be taken
  // again, so the import fails with ImportError instead of waiting.
  if (building_thread.load() == std::this_thread::get_id()) {
    return vpy::raise(PyExc_ImportError,
                      "cannot import _voram_native while it is being initialised: a module imported during its "
                      "initialisation imports it again (for example a file in the working directory named like a "
                      "standard module)");
  }

  // Another thread may be building the module; wait for it without holding the interpreter lock.
  // The lock is owned before the interpreter lock is taken back, so a thread that finalisation
  // ends at that point still lets it go as it unwinds.
  std::unique_lock lock(build_mutex, std::defer_lock);
  // The interpreter lock is released during the wait because the building thread needs it to run
  // init_module; waiting while holding it would block both threads.
  Py_BEGIN_ALLOW_THREADS
  lock.lock();
  Py_END_ALLOW_THREADS
  if (built_module != nullptr) return Ref::borrow(built_module);

  // The check just above finds the module a thread built while this one waited. Reaching this
  // point means no module exists and this thread holds the mutex. The destructor of BuildEnds
  // clears the builder id on every way out, failed steps included, so a later import on this
  // thread is not taken for re-entry.
  building_thread.store(std::this_thread::get_id());
  struct BuildEnds {
    ~BuildEnds() { building_thread.store(std::thread::id()); }
  } build_ends;
  // Passes API version 3 explicitly rather than going through PyModule_Create.
  Ref module = VPY_TRY(vpy::checked(PyModule_Create2(&module_def, 3)));
  VPY_TRY(init_module(module.get()));
  // Published only after init_module succeeds, so a failed build leaves built_module null and the
  // next import builds afresh. The copied reference is released into built_module and never
  // dropped, while module itself goes back to the import machinery.
  built_module = Ref(module).release();
  return module;
}

}  // namespace

}  // namespace voram_py

// Each import of the extension calls this entry; all the interpreter and re-entry rules live in
// enter.
PyMODINIT_FUNC PyInit__voram_native(void) { return vpy::guard_object(voram_py::enter); }

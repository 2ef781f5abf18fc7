/*
 * Defines the module's underscore-prefixed test functions and installs them as module attributes.
 * Each hook works on a different part of the native binding: basic conversions, objects and
 * classes that Python cannot reach, shared and exclusive borrows held while the interpreter lock
 * is released, expression JSON, native failures, and logging from native threads. The to_python
 * overloads turn converted C++ values back into Python objects, so that a test can see what a
 * conversion accepted. add_testing_hooks installs this file's table, then the table hooks, then
 * the execution hooks, and stops at the first failure.
 */
#include "testing_hooks.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "binding/entry.hpp"
#include "execution_testing.hpp"
#include "expressions.hpp"
#include "models.hpp"
#include "table_builder.hpp"
#include "table_ops.hpp"
#include "table_testing_hooks.hpp"
#include "voram_log/log.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

// Chosen at compile time. bool is tested before the general integral case because bool is itself
// integral. uint64 goes through PyLong_FromUnsignedLongLong, so values above the int64 maximum
// keep their full range.
template <class T>
PyResult<Ref> to_python(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return vpy::boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return vpy::make_str(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return vpy::checked(PyFloat_FromDouble(value));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return vpy::checked(PyLong_FromUnsignedLongLong(value));
  } else if constexpr (std::is_integral_v<T>) {
    return vpy::make_int(value);
  } else {
    // The condition depends on T, so the assertion fires only when an unsupported type is actually
    // instantiated.
    static_assert(sizeof(T) == 0, "no conversion back to Python");
  }
}

template <class T>
PyResult<Ref> to_python(const std::optional<T>& value) {
  // An empty optional becomes None.
  if (!value) return vpy::none();
  return to_python(*value);
}

template <class T>
PyResult<Ref> to_python(const std::vector<T>& values) {
  // Items are appended one by one; on the first failure the partly built list is dropped with its
  // Ref.
  Ref list = VPY_TRY(vpy::checked(PyList_New(0)));
  for (const T& v : values) {
    Ref item = VPY_TRY(to_python(v));
    VPY_TRY(vpy::checked_status(PyList_Append(list.get(), item.get())));
  }
  return list;
}

template <class A, class B>
PyResult<Ref> to_python(const std::tuple<A, B>& pair) {
  Ref first = VPY_TRY(to_python(std::get<0>(pair)));
  Ref second = VPY_TRY(to_python(std::get<1>(pair)));
  // A pair comes back as a Python 2-tuple.
  return vpy::checked(PyTuple_Pack(2, first.get(), second.get()));
}

template <class T, std::size_t N>
PyResult<Ref> convert_back(const vpy::Bound<N>& args) {
  // Converts argument 1 with the binder's own rules for T, then converts it back. A rejected value
  // therefore raises the binder's own error.
  auto value = VPY_TRY(args.template get<T>(1));
  return to_python(value);
}

// _testing_convert(kind, value): converts `value` as the named basic kind and gives it back.
PyResult<Ref> testing_convert(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"_testing_convert()", {"kind", "value"}};
  auto args = VPY_TRY(params.bind(call));
  std::string kind = VPY_TRY(args.get<std::string>(0));
  // Kinds are matched exactly and in order; the first match returns.
  if (kind == "str") return convert_back<std::string>(args);
  if (kind == "bool") return convert_back<bool>(args);
  if (kind == "i64") return convert_back<std::int64_t>(args);
  if (kind == "i32") return convert_back<std::int32_t>(args);
  if (kind == "u32") return convert_back<std::uint32_t>(args);
  if (kind == "u8") return convert_back<std::uint8_t>(args);
  if (kind == "u64") return convert_back<std::uint64_t>(args);
  if (kind == "f64") return convert_back<double>(args);
  if (kind == "optional_i64") return convert_back<std::optional<std::int64_t>>(args);
  if (kind == "list_str") return convert_back<std::vector<std::string>>(args);
  if (kind == "list_u32") return convert_back<std::vector<std::uint32_t>>(args);
  if (kind == "tuple_str_i64") return convert_back<std::tuple<std::string, std::int64_t>>(args);
  // An enum kind comes back as the integer of its underlying value.
  if (kind == "data_type") {
    PyDataType value = VPY_TRY(extract_data_type(args.raw(1)));
    return vpy::make_int(static_cast<int>(value.value));
  }
  if (kind == "join_mode") {
    PyJoinMode value = VPY_TRY(extract_join_mode(args.raw(1)));
    return vpy::make_int(static_cast<int>(value.value));
  }
  if (kind == "expression") {
    // Only checks that the value converts to an Expression copy; the copy is dropped and None is
    // returned.
    VPY_TRY(args.get<vpy::CopyOf<PyExpression>>(1));
    return vpy::none();
  }
  // For example, kind "float" raises ValueError "unknown kind float".
  return vpy::raise(PyExc_ValueError, "unknown kind " + kind);
}

// _testing_new(class_name): a new object of a class that Python cannot instantiate.
PyResult<Ref> testing_new(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_new()", {"class_name"}};
  auto args = VPY_TRY(params.bind(call));
  std::string name = VPY_TRY(args.get<std::string>(0));
  // Each object wraps a default-constructed holder.
  if (name == "Expression") return vpy::PyClass<PyExpression>::wrap({});
  if (name == "SqlValueNode") return vpy::PyClass<PySqlValueNode>::wrap({});
  if (name == "HttpValueNode") return vpy::PyClass<PyHttpValueNode>::wrap({});
  // The variant class stores a SourceNode, here holding an empty SQL variant.
  if (name == "SourceNode_SqlNode") return vpy::PyClass<SourceNode_SqlNode>::wrap(SourceNode{PySqlValueNode{}});
  return vpy::raise(PyExc_ValueError, "unknown class " + name);
}

// _testing_class(class_name): a class that is no module attribute, made on first need.
PyResult<Ref> testing_class(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_class()", {"class_name"}};
  auto args = VPY_TRY(params.bind(call));
  std::string name = VPY_TRY(args.get<std::string>(0));
  PyTypeObject* type = nullptr;
  // `type` stays null unless one of these names matched, which then leads to the ValueError below.
  if (name == "SortOrder") type = vpy::PyClass<PySortOrder>::type();
  if (name == "HttpValueNode") type = vpy::PyClass<PyHttpValueNode>::type();
  if (type == nullptr) return vpy::raise(PyExc_ValueError, "unknown class " + name);
  return Ref::borrow(reinterpret_cast<PyObject*>(type));
}

// _testing_hold_borrow(obj, mode, callback=None, nogil_seconds=0.0): holds a shared or exclusive
// borrow of a NodeMetadata object while the interpreter lock is released for a while, then while
// `callback()` runs; returns what the callback returns.
PyResult<Ref> testing_hold_borrow(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{
      "_testing_hold_borrow()", {"obj", "mode", "callback", "nogil_seconds"}, 2};
  auto args = VPY_TRY(params.bind(call));
  std::string mode = VPY_TRY(args.get<std::string>(1));
  auto seconds = VPY_TRY(args.get_optional<double>(3));
  // The lambda captures by reference and is called while each guard below is still alive, so both
  // the sleep and the callback run under the borrow.
  auto run = [&]() -> PyResult<Ref> {
    // A missing or non-positive duration skips the sleep. During the sleep the interpreter lock is
    // released, so other Python threads can try to borrow the same object.
    if (seconds && *seconds > 0) {
      Py_BEGIN_ALLOW_THREADS
      std::this_thread::sleep_for(std::chrono::duration<double>(*seconds));
      Py_END_ALLOW_THREADS
    }
    // raw(2) is null when no callback argument was given.
    if (args.raw(2) == nullptr || args.raw(2) == Py_None) return vpy::none();
    return vpy::checked(PyObject_CallNoArgs(args.raw(2)));
  };
  // Any mode other than "exclusive", a misspelled one included, takes a shared borrow.
  if (mode == "exclusive") {
    auto guard = VPY_TRY(args.get<vpy::Exclusive<PyNodeMetadata>>(0));
    return run();
  }
  auto guard = VPY_TRY(args.get<vpy::Shared<PyNodeMetadata>>(0));
  return run();
}

// _testing_expression_json(obj): the compact JSON text of an Expression or Condition object's plan
// value.
PyResult<Ref> testing_expression_json(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_expression_json()", {"obj"}};
  auto args = VPY_TRY(params.bind(call));
  voram_client::json::Writer w;
  // Condition is tested first; any other object goes through the Expression borrow, which raises
  // if the object is not an Expression.
  if (vpy::PyClass<PyCondition>::check(args.raw(0))) {
    auto condition = VPY_TRY(args.get<vpy::Shared<PyCondition>>(0));
    write_json(w, condition->value);
  } else {
    auto expression = VPY_TRY(args.get<vpy::Shared<PyExpression>>(0));
    write_json(w, expression->value);
  }
  return vpy::make_str(w.view());
}

// _testing_panic(message=None): a failure inside native code.
PyResult<Ref> testing_panic(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_panic()", {"message"}, 0};
  auto args = VPY_TRY(params.bind(call));
  auto message = VPY_TRY(args.get_optional<std::string>(0));
  if (!message) throw 42;  // a failure that carries no text
  vpy::panic(*message);
}

// Names are matched exactly and in lowercase, so "WARN" raises ValueError "unknown level".
PyResult<voram_log::Level> level_named(std::string_view name) {
  if (name == "error") return voram_log::Level::Error;
  if (name == "warn") return voram_log::Level::Warn;
  if (name == "info") return voram_log::Level::Info;
  if (name == "debug") return voram_log::Level::Debug;
  if (name == "trace") return voram_log::Level::Trace;
  return vpy::raise(PyExc_ValueError, "unknown level");
}

// _testing_log(target, level, message, native_thread=True): logs one record through the native
// facade, from a new native thread (joined without the interpreter lock) or from this one.
PyResult<Ref> testing_log(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{"_testing_log()", {"target", "level", "message", "native_thread"}, 3};
  auto args = VPY_TRY(params.bind(call));
  std::string target = VPY_TRY(args.get<std::string>(0));
  std::string level_text = VPY_TRY(args.get<std::string>(1));
  voram_log::Level level = VPY_TRY(level_named(level_text));
  std::string message = VPY_TRY(args.get<std::string>(2));
  auto native_thread = VPY_TRY(args.get_optional<bool>(3));
  // native_thread defaults to true when omitted.
  if (native_thread.value_or(true)) {
    Py_BEGIN_ALLOW_THREADS
    std::thread([&] { VORAM_LOG(level, target, message); }).join();
    Py_END_ALLOW_THREADS
  } else {
    VORAM_LOG(level, target, message);
  }
  return vpy::none();
}

// _testing_spawn_logging_thread(target, message): a detached native thread that logs a Warn
// record every millisecond until the process ends.
PyResult<Ref> testing_spawn_logging_thread(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"_testing_spawn_logging_thread()", {"target", "message"}};
  auto args = VPY_TRY(params.bind(call));
  std::string target = VPY_TRY(args.get<std::string>(0));
  std::string message = VPY_TRY(args.get<std::string>(1));
  // Captures by copy, since the thread outlives this call. It is detached and never joined.
  std::thread([target, message] {
    for (;;) {
      VORAM_LOG_WARN(target, message);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
  return vpy::none();
}

// add_hook_functions stops at the all-null entry at the end of this table.
PyMethodDef hooks[] = {
    VPY_FASTCALL("_testing_convert", testing_convert, nullptr),
    VPY_FASTCALL("_testing_new", testing_new, nullptr),
    VPY_FASTCALL("_testing_class", testing_class, nullptr),
    VPY_FASTCALL("_testing_hold_borrow", testing_hold_borrow, nullptr),
    VPY_FASTCALL("_testing_expression_json", testing_expression_json, nullptr),
    VPY_FASTCALL("_testing_panic", testing_panic, nullptr),
    VPY_FASTCALL("_testing_log", testing_log, nullptr),
    VPY_FASTCALL("_testing_spawn_logging_thread", testing_spawn_logging_thread, nullptr),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<void> add_hook_functions(PyObject* module, PyObject* module_name, PyMethodDef* defs) {
  // Each entry becomes a function bound to `module`, with `module_name` as its module name. The
  // first failure stops the loop and leaves the functions added before it in place.
  for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
    Ref function = VPY_TRY(vpy::checked(PyCFunction_NewEx(def, module, module_name)));
    VPY_TRY(vpy::checked_status(PyObject_SetAttrString(module, def->ml_name, function.get())));
  }
  return {};
}

PyResult<void> add_testing_hooks(PyObject* module, PyObject* module_name) {
  // Order of installation: these hooks, then the table hooks, then the execution hooks. Each step
  // runs only if the one before it succeeded.
  VPY_TRY(add_hook_functions(module, module_name, hooks));
  VPY_TRY(add_table_testing_hooks(module, module_name));
  return add_execution_testing_hooks(module, module_name);
}

}  // namespace voram_py

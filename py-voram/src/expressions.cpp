#include "expressions.hpp"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <string_view>

#include "unavailable.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

const vpy::ClassDef& PyExpression::class_def() {
  static const vpy::ClassDef def{.name = "Expression", .doc = "Python wrapper for expressions with full operation support"};
  return def;
}

const vpy::ClassDef& PyCondition::class_def() {
  static const vpy::ClassDef def{.name = "Condition", .doc = "Python wrapper for Condition"};
  return def;
}

const vpy::ClassDef& PyWhenBuilder::class_def() {
  static const vpy::ClassDef def{.name = "WhenBuilder", .doc = "Builder that requires a `then` clause after a `when` clause"};
  return def;
}

const vpy::ClassDef& PyThenBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "ThenBuilder", .doc = "Builder that allows chaining more `when` clauses or finishing with `otherwise`"};
  return def;
}

const vpy::ClassDef& PyChainedWhenBuilder::class_def() {
  static const vpy::ClassDef def{.name = "ChainedWhenBuilder",
                                 .doc = "Builder for chained when clauses that requires a `then` clause"};
  return def;
}

namespace {

// A function of one parameter: the argument is bound and, unless T is void, converted as T.
template <class T>
PyResult<Ref> one_argument(const vpy::Params<1>& params, const vpy::CallArgs& call, std::string_view what) {
  auto args = VPY_TRY(params.bind(call));
  if constexpr (!std::is_void_v<T>) VPY_TRY(args.template get<T>(0));
  return not_yet_available(what);
}

}  // namespace

PyResult<Ref> col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"col()", {"name"}};
  return one_argument<std::string_view>(params, call, "col()");
}

PyResult<Ref> left_col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"left_col()", {"name"}};
  return one_argument<std::string_view>(params, call, "left_col()");
}

PyResult<Ref> right_col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"right_col()", {"name"}};
  return one_argument<std::string_view>(params, call, "right_col()");
}

PyResult<Ref> lit_str(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_str()", {"value"}};
  return one_argument<std::string_view>(params, call, "lit_str()");
}

PyResult<Ref> lit_int(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_int()", {"value"}};
  return one_argument<std::int64_t>(params, call, "lit_int()");
}

PyResult<Ref> lit_float(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_float()", {"value"}};
  return one_argument<double>(params, call, "lit_float()");
}

PyResult<Ref> lit_bool(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_bool()", {"value"}};
  return one_argument<bool>(params, call, "lit_bool()");
}

PyResult<Ref> lit_date(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_date()", {"value"}};
  return one_argument<void>(params, call, "lit_date()");
}

PyResult<Ref> lit_datetime(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_datetime()", {"value"}};
  return one_argument<void>(params, call, "lit_datetime()");
}

PyResult<Ref> lit_value(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_value()", {"value"}};
  return one_argument<void>(params, call, "lit_value()");
}

PyResult<Ref> when_condition(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"when_condition()", {"condition"}};
  return one_argument<void>(params, call, "when_condition()");
}

PyResult<Ref> row_index(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"row_index()", {"offset"}, 0};
  return one_argument<std::optional<std::int64_t>>(params, call, "row_index()");
}

PyResult<Ref> py_len(PyObject*) { return not_yet_available("len()"); }

}  // namespace voram_py

/*
 * Turns pipeline arguments that have already been converted into client values. Selections become
 * (expression, alias) pairs, an argument holding one name or many becomes a list of names, and
 * (column, name) pairs become aggregations, using a matcher and a message that each caller
 * chooses. The file also defines the SelectSubject conversion. It gives an empty optional instead
 * of raising, so select_expressions can report a bad selection with a single TypeError message of
 * its own.
 */
#include "table_args.hpp"

#include "binding/errors.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_py_core/table_words.hpp"

namespace voram_py {

namespace vc = voram_client;
using vpy::PyResult;

// The selections are taken by value so each expression and alias can be moved out. Example: [("a",
// "x"), (3, "y")] turns "a" into col("a"), but 3 gives no expression, so the call stops at the
// second pair and raises.
PyResult<std::vector<std::pair<vc::Expression, std::string>>> select_expressions(Selections selections) {
  std::vector<std::pair<vc::Expression, std::string>> out;
  out.reserve(selections.size());
  for (auto& [expression, alias] : selections) {
    if (!expression) return vpy::raise(PyExc_TypeError, "select() expects tuples of (Expression or str, str)");
    out.emplace_back(std::move(*expression), std::move(alias));
  }
  return out;
}

PyResult<std::vector<std::string>> one_or_more_names(PyObject* value, std::string_view message) {
  // A str is tried first, so a str argument always gives a single name.
  if (auto name = vpy::FromPy<std::string>::convert(value)) return std::vector<std::string>{std::move(name).value()};
  // The failed conversion leaves a Python error pending; it is cleared before the next attempt so
  // it cannot leak into a later call or a successful return.
  PyErr_Clear();
  if (auto names = vpy::FromPy<std::vector<std::string>>::convert(value)) return std::move(names).value();
  PyErr_Clear();
  return vpy::raise(PyExc_TypeError, message);
}

namespace {

vc::Aggregation make_aggregation(voram_py_core::AggregationKind kind, std::string_view column) {
  // Each aggregation refers to the column only through this reference, built from the column text
  // as it stands.
  vc::ValueNodeRef ref(column);
  switch (kind) {
    case voram_py_core::AggregationKind::Sum:
      return vc::aggregation::Sum{std::move(ref)};
    case voram_py_core::AggregationKind::Avg:
      return vc::aggregation::Avg{std::move(ref)};
    case voram_py_core::AggregationKind::Median:
      return vc::aggregation::Median{std::move(ref)};
    case voram_py_core::AggregationKind::Unique:
      return vc::aggregation::Unique{std::move(ref)};
  }
  // This is reached only if `kind` holds a value outside the four enumerators, since every case
  // above returns.
  vpy::panic("an aggregation of no kind");
}

template <class Match, class Message>
PyResult<std::vector<vc::Aggregation>> aggregations(const StrPairsArg& pairs, Match match, Message message) {
  std::vector<vc::Aggregation> out;
  out.reserve(pairs.size());
  for (const auto& [column, name] : pairs) {
    auto kind = match(name);
    if (!kind) return vpy::raise(PyExc_ValueError, message(name));
    out.push_back(make_aggregation(*kind, column));
  }
  return out;
}

}  // namespace

PyResult<std::vector<vc::Aggregation>> group_by_aggregations(const StrPairsArg& pairs) {
  return aggregations(pairs, voram_py_core::group_by_aggregation_kind,
                      voram_py_core::unknown_group_by_aggregation_message);
}

PyResult<std::vector<vc::Aggregation>> breakdown_aggregations(const StrPairsArg& pairs) {
  return aggregations(pairs, voram_py_core::breakdown_aggregation_kind,
                      voram_py_core::unknown_breakdown_aggregation_message);
}

}  // namespace voram_py

vpy::PyResult<std::optional<voram_client::Expression>> vpy::FromPy<voram_py::SelectSubject>::convert(PyObject* obj) {
  if (vpy::PyClass<voram_py::PyExpression>::check(obj)) {
    // If the copy fails, its error is cleared and the result is empty, the same as for any other
    // unusable object.
    if (auto copy = vpy::PyClass<voram_py::PyExpression>::copy(obj)) return std::optional(std::move(copy).value().value);
    PyErr_Clear();
    return std::optional<voram_client::Expression>();
  }
  if (PyUnicode_Check(obj)) {
    // A str that cannot be read as UTF-8 also ends up empty, after its error is cleared.
    if (auto name = vpy::utf8_of(obj)) return std::optional(voram_client::dsl::expr::col(*name));
    PyErr_Clear();
  }
  return std::optional<voram_client::Expression>();
}

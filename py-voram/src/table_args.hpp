// Arguments of the table-pipeline methods: lists of pairs (selections, join keys, name pairs,
// named expressions), lists of names and aggregation names.
//
// The list kinds below are converted with `args.get<Kind>(i)`, which applies the shared rules of
// a sequence of 2-tuples (not a str, a sequence, each item a tuple of length 2, each element of
// its kind) and puts the argument prefix before a TypeError.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "expressions.hpp"
#include "voram_client/expressions.hpp"

namespace voram_py {

// The first element of a selection: any object, turned into an expression where it can be (an
// Expression object gives a copy of its expression, a str the column of that name) and into
// nothing otherwise. Converting it never fails.
struct SelectSubject {};
// An `Expression` object: a copy of its expression (TypeError naming "Expression" otherwise).
struct ExpressionArg {};

using SelectionsArg = std::vector<std::pair<SelectSubject, std::string>>;
using JoinOnArg = std::vector<std::pair<ExpressionArg, ExpressionArg>>;
using StrPairsArg = std::vector<std::pair<std::string, std::string>>;
using NamedExpressionsArg = std::vector<std::pair<std::string, ExpressionArg>>;

using Selections = std::vector<std::pair<std::optional<voram_client::Expression>, std::string>>;
using JoinKeys = std::vector<std::pair<voram_client::Expression, voram_client::Expression>>;

// The (expression, output name) pairs of `select`: TypeError "select() expects tuples of
// (Expression or str, str)" when any selection gave no expression.
vpy::PyResult<std::vector<std::pair<voram_client::Expression, std::string>>> select_expressions(Selections selections);

// One name or a list of names: a str gives that name alone, any other sequence of str its items;
// anything else raises TypeError `message` (the conversion's own error is dropped).
vpy::PyResult<std::vector<std::string>> one_or_more_names(PyObject* value, std::string_view message);

// The aggregation of each (column, name) pair, over the reference made from the column's text.
// `group_by` matches the name in any letter case and knows "average"; `breakdown` knows exactly
// "sum", "avg", "median" and "unique". The first unknown name raises its ValueError.
vpy::PyResult<std::vector<voram_client::Aggregation>> group_by_aggregations(const StrPairsArg& pairs);
vpy::PyResult<std::vector<voram_client::Aggregation>> breakdown_aggregations(const StrPairsArg& pairs);

}  // namespace voram_py

template <>
struct vpy::FromPy<voram_py::ExpressionArg> {
  static vpy::PyResult<voram_client::Expression> convert(PyObject* obj) {
    return std::move(VPY_TRY(vpy::PyClass<voram_py::PyExpression>::copy(obj)).value);
  }
};

template <>
struct vpy::FromPy<voram_py::SelectSubject> {
  static vpy::PyResult<std::optional<voram_client::Expression>> convert(PyObject* obj);
};

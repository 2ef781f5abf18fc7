// The expression API: Expression, Condition, the when-then-otherwise builders and the module
// functions that make expressions.
#pragma once

#include <Python.h>


#include "binding/args.hpp"
#include "binding/class.hpp"
#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_py_core/expression_rules.hpp"

namespace voram_py {

// An `Expression` object owns one expression tree, a `Condition` object one condition; both never
// change once made. Take one as an argument with `vpy::CopyOf<PyExpression>`: a copy that shares
// the tree's parts until it is changed, so it costs the same at any depth and is as independent
// as a deep copy; where a condition is needed, `voram_py_core::expression_to_condition` turns the
// expression into one.
struct PyExpression {
  voram_client::Expression value;
  static const vpy::ClassDef& class_def();
};
struct PyCondition {
  voram_client::Condition value;
  static const vpy::ClassDef& class_def();
};

// The three states of an unfinished when-then-otherwise chain. Each object owns its values and
// never changes: every step copies what it needs into a new object (copies of plan values share
// their parts until one of them changes, so continuing a chain copies no rule deeply).
struct PyWhenBuilder {
  voram_client::Condition pending;
  static const vpy::ClassDef& class_def();
};
struct PyThenBuilder {
  voram_client::SharedList<voram_client::Rule> rules;  // in call order, never empty
  static const vpy::ClassDef& class_def();
};
struct PyChainedWhenBuilder {
  voram_client::SharedList<voram_client::Rule> rules;  // never empty
  voram_client::Condition pending;
  static const vpy::ClassDef& class_def();
};

// Module functions (bodies; their table rows are in module.cpp).
vpy::PyResult<vpy::Ref> col(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> left_col(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> right_col(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_str(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_int(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_float(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_bool(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_date(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_datetime(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> lit_value(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> when_condition(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> row_index(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> py_len(PyObject* module);

}  // namespace voram_py

#include "table_testing_hooks.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "binding/entry.hpp"
#include "table_builder.hpp"
#include "table_ops.hpp"
#include "testing_hooks.hpp"
#include "voram_client/node_serialization.hpp"
#include "voram_client/json/writer.hpp"

namespace voram_py {

namespace vc = voram_client;
using vpy::PyResult;
using vpy::Ref;

namespace {

template <class T>
PyResult<Ref> compact_json(const std::vector<T>& values) {
  vc::json::Writer w;
  w.begin_array();
  for (const T& v : values) vc::write_json(w, v);
  w.end_array();
  return vpy::make_str(std::move(w).take());
}

// _testing_sort_keys(value): the compact JSON of the sort keys `sort` makes of `value`.
PyResult<Ref> testing_sort_keys(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_sort_keys()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  return compact_json(VPY_TRY(extract_sort_list(args.raw(0))));
}

// _testing_level_operations(value): the compact JSON of the level operations `breakdown` reads.
PyResult<Ref> testing_level_operations(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_level_operations()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  return compact_json(VPY_TRY(extract_level_operations_list(args.raw(0))));
}

// _testing_hold_table_builder(obj, callback): calls `callback()` while a TableBuilder object is held
// for exclusive use, as a running call on another thread would hold it; returns its result.
PyResult<Ref> testing_hold_table_builder(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"_testing_hold_table_builder()", {"obj", "callback"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(args.get<vpy::Exclusive<PyTableBuilder>>(0));
  return vpy::checked(PyObject_CallNoArgs(args.raw(1)));
}

// _testing_breakdown_plan(obj): the indented plan text of a copy of a BreakdownBuilder's levels
// assembled into one table.
PyResult<Ref> testing_breakdown_plan(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"_testing_breakdown_plan()", {"obj"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(args.get<vpy::Shared<PyBreakdownBuilder>>(0));
  if (!guard->builder) return vpy::raise(PyExc_RuntimeError, "no breakdown");
  vc::breakdown::api::BreakdownBuilder copy = *guard->builder;
  std::vector<vc::Node> nodes = std::move(copy).to_table_ops().build();
  auto text = vc::write_node_list(nodes, vc::json::Style::Indented);
  if (!text) return vpy::raise(PyExc_RuntimeError, text.error());
  return vpy::make_str(*text);
}

PyMethodDef hooks[] = {
    VPY_FASTCALL("_testing_sort_keys", testing_sort_keys, nullptr),
    VPY_FASTCALL("_testing_level_operations", testing_level_operations, nullptr),
    VPY_FASTCALL("_testing_hold_table_builder", testing_hold_table_builder, nullptr),
    VPY_FASTCALL("_testing_breakdown_plan", testing_breakdown_plan, nullptr),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyResult<void> add_table_testing_hooks(PyObject* module, PyObject* module_name) {
  return add_hook_functions(module, module_name, hooks);
}

}  // namespace voram_py

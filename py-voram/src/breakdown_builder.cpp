// BreakdownBuilder: an expanded breakdown between Python calls. Its levels can be counted and
// changed by Python callables, constant columns added and the result renamed; to_table_builder
// consumes it and returns the assembled hierarchy table as a new TableBuilder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/entry.hpp"
#include "table_builder.hpp"

namespace voram_py {

namespace vc = voram_client;
using vpy::PyResult;
using vpy::Ref;
using Breakdown = voram_client::breakdown::api::BreakdownBuilder;

namespace {

using BreakdownClass = vpy::PyClass<PyBreakdownBuilder>;
using TableBuilderClass = vpy::PyClass<PyTableBuilder>;

// Used by both open and to_table_builder, so every method of a consumed builder refuses with this
// same RuntimeError text.
constexpr const char* kConsumed = "BreakdownBuilder already consumed";

// Returns a pointer into the held optional, const when v is const, or RuntimeError once
// to_table_builder has emptied it. Callers use the pointer only while their guard is alive.
template <class V>
auto open(V& v) -> PyResult<decltype(&*v.builder)> {
  if (!v.builder) return vpy::raise(PyExc_RuntimeError, kConsumed);
  return &*v.builder;
}

// Only reads the level count, so shared access is enough.
PyResult<Ref> num_levels(PyObject* self) {
  auto guard = VPY_TRY(BreakdownClass::shared(self));
  const Breakdown* breakdown = VPY_TRY(open(*guard));
  return vpy::checked(PyLong_FromSize_t(breakdown->level_builders.size()));
}

// The modifier receives a copy of the level's pipeline in a new TableBuilder; the level takes a
// copy of what it returns. The breakdown stays held meanwhile, so the modifier cannot reach it.
PyResult<Ref> modify_level(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"BreakdownBuilder.modify_level()", {"level_index", "modifier"}};
  auto args = VPY_TRY(params.bind(call));
  // Arguments are bound before the breakdown is held, so a bad call fails without touching the
  // builder.
  auto guard = VPY_TRY(BreakdownClass::exclusive(self));
  const std::uint64_t index = VPY_TRY(args.get<std::uint64_t>(0));
  PyObject* modifier = args.raw(1);
  Breakdown* breakdown = VPY_TRY(open(*guard));
  const std::size_t count = breakdown->level_builders.size();
  // With 3 levels, index 3 gives "Level index 3 out of range (0-2)". With no levels every index is
  // refused, and the signed count - 1 reads "(0--1)".
  if (index >= count) {
    return vpy::raise(PyExc_IndexError, "Level index " + std::to_string(index) + " out of range (0-" +
                                            std::to_string(static_cast<long long>(count) - 1) + ")");
  }
  // The level's pipeline is cloned, so the modifier works on a separate TableBuilder and the level
  // is untouched until the assignment below.
  Ref level = VPY_TRY(TableBuilderClass::wrap(PyTableBuilder{breakdown->level_builders[index].table_builder.clone()}));
  Ref result = VPY_TRY(vpy::checked(PyObject_CallFunctionObjArgs(modifier, level.get(), nullptr)));
  // If the result cannot be copied as a TableBuilder, the error returns before the assignment, so
  // the level keeps its old pipeline.
  PyTableBuilder modified = VPY_TRY(TableBuilderClass::copy(result.get()));
  breakdown->level_builders[index].table_builder = std::move(modified.pipeline);
  // Returns the builder itself so calls can chain.
  return Ref::borrow(self);
}

// bool, then a signed 64-bit integer, then a float, then a str; each failed try is forgotten.
PyResult<vc::PredicateValue> scalar_value(PyObject* value) {
  // The first conversion that succeeds decides the literal kind. For 3, the Int try comes before
  // the float try.
  if (auto b = vpy::FromPy<bool>::convert(value)) return vc::PredicateValue(vc::literal::Bool{*b});
  // A failed conversion leaves an error set, so it is cleared before the next try. Otherwise a
  // later success would return with an error still pending.
  PyErr_Clear();
  if (auto i = vpy::FromPy<std::int64_t>::convert(value)) return vc::PredicateValue(vc::literal::Int{*i});
  PyErr_Clear();
  if (auto f = vpy::FromPy<double>::convert(value)) return vc::PredicateValue(vc::literal::Dec{*f});
  PyErr_Clear();
  if (auto s = vpy::FromPy<std::string>::convert(value)) return vc::PredicateValue(vc::literal::String{std::move(*s)});
  PyErr_Clear();
  return vpy::raise(PyExc_TypeError, "Scalar value must be int, float, str, or bool");
}

// A refused value leaves the breakdown as it was and usable.
PyResult<Ref> add_scalar_column(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"BreakdownBuilder.add_scalar_column()", {"column_name", "value"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(BreakdownClass::exclusive(self));
  std::string_view name = VPY_TRY(args.get<std::string_view>(0));
  Breakdown* breakdown = VPY_TRY(open(*guard));
  // The value is converted before anything is appended, so a refused value returns here with
  // scalar_columns unchanged.
  vc::PredicateValue value = VPY_TRY(scalar_value(args.raw(1)));
  breakdown->scalar_columns.emplace_back(vc::ColumnName(name), std::move(value));
  return Ref::borrow(self);
}

PyResult<Ref> aggregation_names(PyObject* self) {
  auto guard = VPY_TRY(BreakdownClass::shared(self));
  const Breakdown* breakdown = VPY_TRY(open(*guard));
  const auto& names = breakdown->aggregation_names;
  // PyList_New leaves every slot empty. PyList_SetItem takes over the reference that release hands
  // it, and the loop fills each slot before the list is returned.
  Ref list = VPY_TRY(vpy::checked(PyList_New(static_cast<Py_ssize_t>(names.size()))));
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), vpy::make_str(names[i].view()).release());
  }
  return list;
}

// Only the result table's name changes: the level nodes keep the names made from the first one.
PyResult<Ref> with_breakdown_name(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"BreakdownBuilder.with_breakdown_name()", {"name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(BreakdownClass::exclusive(self));
  std::string_view name = VPY_TRY(args.get<std::string_view>(0));
  // If the builder is consumed, open's error returns before the assignment.
  VPY_TRY(open(*guard))->breakdown_name = vc::NodeName(name);
  return Ref::borrow(self);
}

PyResult<Ref> to_table_builder(PyObject* self) {
  auto guard = VPY_TRY(BreakdownClass::exclusive(self));
  // The builder is moved out before the conversion, so this instance counts as consumed even if
  // to_table_ops or wrap fails afterwards.
  std::optional<Breakdown> breakdown = std::exchange(guard->builder, std::nullopt);
  if (!breakdown) return vpy::raise(PyExc_RuntimeError, kConsumed);
  return TableBuilderClass::wrap(PyTableBuilder{std::move(*breakdown).to_table_ops()});
}

// The null entry ends the table; the interpreter stops reading methods there.
PyMethodDef breakdown_methods[] = {
    VPY_NOARGS("num_levels", num_levels,
               "num_levels($self)\n--\n\n"
               "Get the number of breakdown levels\n"
               "\n"
               "One more than the number of grouping keys: level 0 holds the totals."),
    VPY_FASTCALL("modify_level", modify_level,
                 "modify_level($self, level_index, modifier)\n--\n\n"
                 "Modify a specific breakdown level\n"
                 "\n"
                 "# Arguments\n"
                 "* `level_index` - The level, from 0 (the totals)\n"
                 "* `modifier` - A callable given a TableBuilder of the level; the TableBuilder it\n"
                 "  returns becomes the level"),
    VPY_FASTCALL("add_scalar_column", add_scalar_column,
                 "add_scalar_column($self, column_name, value)\n--\n\n"
                 "Add a scalar column with a constant value to the breakdown result\n"
                 "\n"
                 "# Arguments\n"
                 "* `column_name` - The name of the new column\n"
                 "* `value` - A bool, int, float or str held on every row"),
    VPY_NOARGS("aggregation_names", aggregation_names,
               "aggregation_names($self)\n--\n\n"
               "Get the list of aggregation column names"),
    VPY_FASTCALL("with_breakdown_name", with_breakdown_name,
                 "with_breakdown_name($self, name)\n--\n\n"
                 "Set/change the breakdown name\n"
                 "\n"
                 "The name of the result table; the level nodes keep their names."),
    VPY_NOARGS("to_table_builder", to_table_builder,
               "to_table_builder($self)\n--\n\n"
               "Convert the breakdown builder back to a table builder\n"
               "\n"
               "The builder is consumed; the returned TableBuilder holds the hierarchy table."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Built once on the first call and kept; its method table is the static breakdown_methods array.
const vpy::ClassDef& PyBreakdownBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "BreakdownBuilder", .doc = "Python wrapper for BreakdownBuilder", .methods = breakdown_methods};
  return def;
}

}  // namespace voram_py

// UnpivotBuilder: the settings of one unpivot over a pipeline, recorded by its setters and turned
// into plan nodes by into_table, which consumes the builder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "models.hpp"
#include "table_builder.hpp"

namespace voram_py {

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using vpy::PyResult;
using vpy::Ref;

namespace {

using UnpivotClass = vpy::PyClass<PyUnpivotBuilder>;

// Yields a pointer to the builder inside the wrapper's optional, or raises RuntimeError once
// into_table has emptied it. The pointer is only used while the caller's exclusive guard is held.
PyResult<dsl::UnPivotBuilder*> open(PyUnpivotBuilder& v) {
  if (!v.builder) return vpy::raise(PyExc_RuntimeError, "UnpivotBuilder already consumed");
  return &*v.builder;
}

// Arguments are bound before the exclusive guard is taken, and the column is read while it is
// held. Returning self borrowed lets Python calls chain, as in
// b.add_retained_column("a").add_retained_column("b").
PyResult<Ref> add_retained_column(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.add_retained_column()", {"column"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  std::string_view column = VPY_TRY(args.get<std::string_view>(0));
  VPY_TRY(open(*guard))->add_retained_column(column);
  return Ref::borrow(self);
}

// The whole sequence is converted before the builder is touched, so the call adds all columns or
// none. For example, ["a", 1] fails on conversion and "a" is not added. A consumed builder is only
// reported after a successful conversion.
PyResult<Ref> add_retained_columns(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.add_retained_columns()", {"columns"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  std::vector<std::string> columns = VPY_TRY(args.get<std::vector<std::string>>(0));
  dsl::UnPivotBuilder* builder = VPY_TRY(open(*guard));
  for (const std::string& column : columns) builder->add_retained_column(column);
  return Ref::borrow(self);
}

// Both names are read before open, so a bad target_column leaves the builder unchanged.
PyResult<Ref> add_column_mapping(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<2> params{"UnpivotBuilder.add_column_mapping()", {"source_column", "target_column"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  std::string_view source = VPY_TRY(args.get<std::string_view>(0));
  std::string_view target = VPY_TRY(args.get<std::string_view>(1));
  VPY_TRY(open(*guard))->add_column_mapping(source, target);
  return Ref::borrow(self);
}

// extract_data_type receives the raw argument object rather than a typed get, because the
// docstring accepts either a DataType member or its name. Its .value is what the client builder
// receives.
PyResult<Ref> add_column_mapping_by_type(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<3> params{
      "UnpivotBuilder.add_column_mapping_by_type()", {"source_columns", "data_type", "target_column"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  std::vector<std::string> sources = VPY_TRY(args.get<std::vector<std::string>>(0));
  // A failure here, or on target_column, comes before open, so nothing is mapped.
  PyDataType data_type = VPY_TRY(extract_data_type(args.raw(1)));
  std::string_view target = VPY_TRY(args.get<std::string_view>(2));
  VPY_TRY(open(*guard))->add_column_mapping_by_type(sources, data_type.value, target);
  return Ref::borrow(self);
}

// The four setters of an optional output column name; a later call replaces the name.
PyResult<Ref> set_column_name(PyObject* self, const vpy::CallArgs& call, const vpy::Params<1>& params,
                              std::optional<vc::ColumnName> vc::Unpivot::*field) {
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  std::string_view column = VPY_TRY(args.get<std::string_view>(0));
  // The member pointer selects which optional name of the Unpivot spec is written. For example,
  // with_index_name passes &vc::Unpivot::index_name, so only index_name changes and any earlier
  // value is overwritten.
  VPY_TRY(open(*guard))->spec.*field = vc::ColumnName(column);
  return Ref::borrow(self);
}

// Each wrapper keeps its own static Params, so argument errors name the public method rather than
// set_column_name.
PyResult<Ref> with_write_unpivoted_column_name(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.with_write_unpivoted_column_name()", {"column"}};
  return set_column_name(self, call, params, &vc::Unpivot::write_unpivoted_column_name);
}

PyResult<Ref> with_write_unpivoted_column_type(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.with_write_unpivoted_column_type()", {"column"}};
  return set_column_name(self, call, params, &vc::Unpivot::write_unpivoted_column_type);
}

PyResult<Ref> with_attribute_index_name(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.with_attribute_index_name()", {"column"}};
  return set_column_name(self, call, params, &vc::Unpivot::attribute_index_name);
}

PyResult<Ref> with_index_name(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"UnpivotBuilder.with_index_name()", {"column"}};
  return set_column_name(self, call, params, &vc::Unpivot::index_name);
}

// Consumes the builder whenever it holds one: nothing after taking it out can fail.
PyResult<Ref> into_table(PyObject* self) {
  auto guard = VPY_TRY(UnpivotClass::exclusive(self));
  // std::exchange empties the wrapper before the check. A second into_table therefore finds
  // nullopt and raises, and every setter raises through open from now on.
  std::optional<dsl::UnPivotBuilder> builder = std::exchange(guard->builder, std::nullopt);
  if (!builder) return vpy::raise(PyExc_RuntimeError, "UnpivotBuilder already consumed");
  // The builder is moved into the client's into_table. The resulting table builder is wrapped in a
  // new Python object, while self remains alive but consumed.
  return vpy::PyClass<PyTableBuilder>::wrap(PyTableBuilder{std::move(*builder).into_table()});
}

// The table must end with the all-null entry, because Python reads entries until it finds it. Each
// docstring starts with "name($self, ...)\n--\n\n", the CPython convention that turns that first
// line into the method's __text_signature__.
PyMethodDef unpivot_methods[] = {
    VPY_FASTCALL("add_retained_column", add_retained_column,
                 "add_retained_column($self, column)\n--\n\n"
                 "Add a column that should be retained unchanged in the output"),
    VPY_FASTCALL("add_retained_columns", add_retained_columns,
                 "add_retained_columns($self, columns)\n--\n\n"
                 "Add multiple columns that should be retained unchanged"),
    VPY_FASTCALL("add_column_mapping", add_column_mapping,
                 "add_column_mapping($self, source_column, target_column)\n--\n\n"
                 "Add a mapping from source column to target column in unpivoted result"),
    VPY_FASTCALL("add_column_mapping_by_type", add_column_mapping_by_type,
                 "add_column_mapping_by_type($self, source_columns, data_type, target_column)\n--\n\n"
                 "Add mappings from multiple source columns to a target column, filtered by data type\n"
                 "\n"
                 "# Arguments\n"
                 "* `source_columns` - The candidate source columns\n"
                 "* `data_type` - A DataType member or its name; only candidates of this type are mapped\n"
                 "* `target_column` - The column of the unpivoted result"),
    VPY_FASTCALL("with_write_unpivoted_column_name", with_write_unpivoted_column_name,
                 "with_write_unpivoted_column_name($self, column)\n--\n\n"
                 "Set the name for a column that will contain the original source column names"),
    VPY_FASTCALL("with_write_unpivoted_column_type", with_write_unpivoted_column_type,
                 "with_write_unpivoted_column_type($self, column)\n--\n\n"
                 "Set the name for a column that will contain the original source column types"),
    VPY_FASTCALL("with_attribute_index_name", with_attribute_index_name,
                 "with_attribute_index_name($self, column)\n--\n\n"
                 "Set the name for an index column that enumerates the mapped attribute"),
    VPY_FASTCALL("with_index_name", with_index_name,
                 "with_index_name($self, column)\n--\n\n"
                 "Set the name for an index column that enumerates the row number"),
    VPY_NOARGS("into_table", into_table,
               "into_table($self)\n--\n\n"
               "Convert the unpivot builder into a table builder\n"
               "\n"
               "The builder is consumed; the returned TableBuilder reads the unpivoted columns."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const vpy::ClassDef& PyUnpivotBuilder::class_def() {
  // The definition is a function-local static, built once on the first call. The returned
  // reference stays valid for the rest of the process.
  static const vpy::ClassDef def{
      .name = "UnpivotBuilder",
      .doc = "Python wrapper for UnPivotBuilder\n\nTransforms wide format data to long format by converting columns to rows.",
      .methods = unpivot_methods,
  };
  return def;
}

}  // namespace voram_py

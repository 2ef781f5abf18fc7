// The table operations shared by every Python class that holds a pipeline (TableBuilder, and the
// branch builders of forks and partitions): each converts its arguments, finds the pipeline and
// appends its step or calls the library operation, then returns the receiver so calls chain.
//
// A class takes part through a holder description H:
//   using Class = PyTableBuilder;                       the native type of the Python class
//   static constexpr std::string_view kName;            the Python class name (binding texts)
//   static constexpr ParentBuilder::Kind kParent;       how a context made from it refers to it
//   static Pipeline* slot(Class&)                       the pipeline, or null once there is none
//   static PyResult<Pipeline*> pipeline(Class&)         the pipeline, or the class's state error
//   static PyResult<const Pipeline*> pipeline(const ..)
// Order in every method: bind the arguments, take the receiver (exclusive for changes, shared for
// the readers), convert the arguments, find the pipeline, change it. A failure changes nothing.
//
// The structural operations (fork, partition, unpivot_builder, breakdown) move the pipeline out
// and leave a placeholder; only the contexts of fork and partition hand a pipeline back.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/entry.hpp"
#include "models.hpp"
#include "table_args.hpp"
#include "voram_py_core/expression_rules.hpp"
#include "table_builder.hpp"
#include "table_ops.hpp"

namespace voram_py::pipeline_methods {

namespace vc = voram_client;

// The docstrings of the shared methods, the same in every class that has them.
inline constexpr const char* kFilterDoc = "filter($self, expr)\n--\n\n";
// The "$self" in a signature line marks the bound receiver, which CPython leaves out of the
// parameters it shows. Methods with nothing after the "--" line have no description beyond their
// signature.
inline constexpr const char* kSortDoc = "sort($self, sort_by)\n--\n\n";
inline constexpr const char* kLimitDoc = "limit($self, limit)\n--\n\n";
inline constexpr const char* kOffsetDoc = "offset($self, offset)\n--\n\n";
inline constexpr const char* kOffsetLimitDoc = "offset_limit($self, offset, limit)\n--\n\n";
inline constexpr const char* kDropDoc = "drop($self, columns)\n--\n\n";
inline constexpr const char* kWithColumnDoc = "with_column($self, column_name, expression)\n--\n\n";
// The omitted offset arrives as an empty optional in with_row_number and reaches the WithRowNumber
// step unset.
inline constexpr const char* kWithRowNumberDoc =
    "with_row_number($self, column_name, offset=None)\n--\n\n"
    "Add a row number column to the table\n"
    "\n"
    "# Arguments\n"
    "* `column_name` - The name of the new column\n"
    "* `offset` - The number of the first row (0 when omitted)";
inline constexpr const char* kRenameDoc = "rename($self, old_name, new_name)\n--\n\n";
inline constexpr const char* kRenameMultipleDoc = "rename_multiple($self, rename_tuples)\n--\n\n";
inline constexpr const char* kSelectColumnsDoc = "select_columns($self, columns)\n--\n\n";
inline constexpr const char* kSelectDoc =
    "select($self, selections)\n--\n\n"
    "Select and optionally rename columns using expressions\n"
    "\n"
    "# Arguments\n"
    "* `selections` - A list of (Expression or column name, output name) tuples\n"
    "\n"
    "# Example\n"
    "```python\n"
    "table.select([(\"amount\", \"amount\"), (col(\"price\") * col(\"qty\"), \"total\")])\n"
    "```";
// The suffix argument is passed on as an optional string; None becomes an empty optional, and the
// join operation receives it as is.
inline constexpr const char* kJoinDoc =
    "join($self, right_table, join_mode, join_on, suffix)\n--\n\n"
    "Join this table with another table\n"
    "\n"
    "# Arguments\n"
    "* `right_table` - The table to join with\n"
    "* `join_mode` - A JoinMode member or its name\n"
    "* `join_on` - A list of (left Expression, right Expression) key pairs\n"
    "* `suffix` - Appended to right-hand column names that collide with left-hand ones; None for \"_right\"";
inline constexpr const char* kWithColumnsFromDoc =
    "with_columns_from($self, other, columns, join_mode, join_on)\n--\n\n"
    "Join this table with another table and add specific columns from the joined result.\n"
    "\n"
    "# Arguments\n"
    "* `other` - The table to join with\n"
    "* `columns` - A list of (name, Expression) tuples; `left_col` and `right_col` name the columns of\n"
    "  this table and of `other`\n"
    "* `join_mode` - A JoinMode member or its name\n"
    "* `join_on` - A list of (left Expression, right Expression) key pairs";
inline constexpr const char* kGroupByDoc = "group_by($self, by, aggregations)\n--\n\n";
inline constexpr const char* kListCurrentColumnsDoc = "list_current_columns($self)\n--\n\n";
inline constexpr const char* kCurrentTableNameDoc = "current_table_name($self)\n--\n\n";
inline constexpr const char* kForkDoc = "fork($self)\n--\n\n";
inline constexpr const char* kPartitionDoc = "partition($self)\n--\n\n";
inline constexpr const char* kUnpivotBuilderDoc =
    "unpivot_builder($self)\n--\n\n"
    "Create an unpivot operation builder\n"
    "\n"
    "The pipeline moves into the returned UnpivotBuilder; its `into_table` gives the result.";
// Describes the detach template below: the pipeline is replaced by what Pipeline::detach returns,
// and the receiver stays usable.
inline constexpr const char* kDetachDoc =
    "detach($self, new_table_name)\n--\n\n"
    "Detach the current table into an independent subquery\n"
    "\n"
    "The builder then holds only a table named `new_table_name` that reads the current\n"
    "output columns; the nodes built so far are left out of its plan.";
inline constexpr const char* kSetTableNameDoc =
    "set_table_name($self, name)\n--\n\n"
    "Set the name of the table\n"
    "\n"
    "The current table's node will bear `name` in the built plan.";

// The method-table entries every pipeline class shares, in their order; the class's own entries
// follow (TableBuilder: build_json, union, execute; the branch builders: finish_branch).
#define VORAM_PIPELINE_METHOD(KIND, H, name, doc) \
  KIND(#name, ::voram_py::pipeline_methods::name<H>, ::voram_py::pipeline_methods::doc)
// Expands to a comma-separated list with no trailing comma, so a class that adds its own entries
// after it writes the comma itself. The breakdown entry names its function and docstring directly
// because its docstring, kBreakdownDoc, lives in voram_py rather than in this namespace.
#define VORAM_PIPELINE_METHODS(H)                                                                   \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, filter, kFilterDoc),                                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, sort, kSortDoc),                                           \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, limit, kLimitDoc),                                         \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, offset, kOffsetDoc),                                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, offset_limit, kOffsetLimitDoc),                            \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, drop, kDropDoc),                                           \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, with_column, kWithColumnDoc),                              \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, with_row_number, kWithRowNumberDoc),                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, rename, kRenameDoc),                                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, rename_multiple, kRenameMultipleDoc),                      \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, select_columns, kSelectColumnsDoc),                        \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, select, kSelectDoc),                                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, join, kJoinDoc),                                           \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, with_columns_from, kWithColumnsFromDoc),                   \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, group_by, kGroupByDoc),                                    \
  VORAM_PIPELINE_METHOD(VPY_NOARGS, H, partition, kPartitionDoc),                                   \
  VORAM_PIPELINE_METHOD(VPY_NOARGS, H, fork, kForkDoc),                                             \
  VPY_FASTCALL("breakdown", ::voram_py::pipeline_methods::breakdown<H>, ::voram_py::kBreakdownDoc), \
  VORAM_PIPELINE_METHOD(VPY_NOARGS, H, unpivot_builder, kUnpivotBuilderDoc),                        \
  VORAM_PIPELINE_METHOD(VPY_NOARGS, H, list_current_columns, kListCurrentColumnsDoc),               \
  VORAM_PIPELINE_METHOD(VPY_NOARGS, H, current_table_name, kCurrentTableNameDoc),                   \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, detach, kDetachDoc),                                       \
  VORAM_PIPELINE_METHOD(VPY_FASTCALL, H, set_table_name, kSetTableNameDoc)

// "{class}.{method}()", the description of a method's parameters in binding errors.
template <class H>
std::string describe(std::string_view method) {
  // For example, kName "TableBuilder" and method "filter" give "TableBuilder.filter()".
  std::string out(H::kName);
  out.append(".").append(method).append("()");
  return out;
}

// exclusive guards are taken by the changing methods and shared guards by the two readers; either
// fails when the guard cannot be had, before anything is read.
template <class H>
using Object = vpy::PyClass<typename H::Class>;

template <class H>
vpy::PyResult<vpy::Ref> filter(PyObject* self, const vpy::CallArgs& call) {
  // The description and the parameters are function-local statics, built once per class
  // instantiation on first call. The string is static so that it lives as long as the parameters
  // built from it.
  static const std::string d = describe<H>("filter");
  static const vpy::Params<1> params{d, {"expr"}};
  auto args = VPY_TRY(params.bind(call));
  // The receiver is taken before any argument is converted, following the order in the file's
  // description. Conversion failures then return through VPY_TRY while the pipeline is still
  // untouched.
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  vc::Expression expression = VPY_TRY(args.template get<ExpressionArg>(0));
  // Fails with the class's own state error when a structural operation has already moved the
  // pipeline out. Because this comes after conversion, an argument error is reported before a
  // state error.
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // The expression is turned into a condition only here, after every check has passed, so nothing
  // is appended on failure.
  pipeline->filter_in_place(voram_py_core::expression_to_condition(std::move(expression)));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> sort(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("sort");
  static const vpy::Params<1> params{d, {"sort_by"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // The raw argument goes to extract_sort_list, which builds every key before one Sort step is
  // appended.
  std::vector<vc::table::SortBy> keys = VPY_TRY(extract_sort_list(args.raw(0)));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->table.table_operations.push_back(vc::table_op::Sort{std::move(keys)});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> limit(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("limit");
  static const vpy::Params<1> params{d, {"limit"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // The count is an unsigned 32-bit value, so a negative or too-large Python int is refused in
  // conversion.
  const std::uint32_t count = VPY_TRY(args.template get<std::uint32_t>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // Each limit or offset call appends a Limit step of its own. offset(5) followed by limit(10)
  // gives two steps, Limit{5, none} then Limit{none, 10}, whereas offset_limit(5, 10) gives the
  // single step Limit{5, 10}.
  pipeline->table.table_operations.push_back(vc::table_op::Limit{std::nullopt, count});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> offset(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("offset");
  static const vpy::Params<1> params{d, {"offset"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // The skip is a signed 64-bit value, while the count in limit is unsigned 32-bit, so the two
  // arguments have different ranges.
  const std::int64_t skip = VPY_TRY(args.template get<std::int64_t>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->table.table_operations.push_back(vc::table_op::Limit{skip, std::nullopt});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> offset_limit(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("offset_limit");
  static const vpy::Params<2> params{d, {"offset", "limit"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  const std::int64_t skip = VPY_TRY(args.template get<std::int64_t>(0));
  const std::uint32_t count = VPY_TRY(args.template get<std::uint32_t>(1));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->table.table_operations.push_back(vc::table_op::Limit{skip, count});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> drop(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("drop");
  static const vpy::Params<1> params{d, {"columns"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // A single string becomes a one-name list; anything else that is not a list of strings fails
  // with the given message before the pipeline is looked up.
  std::vector<std::string> names =
      VPY_TRY(one_or_more_names(args.raw(0), "drop 'columns' parameter must be a string or list of strings"));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->drop_many_in_place(names);
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> with_column(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("with_column");
  static const vpy::Params<2> params{d, {"column_name", "expression"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string name = VPY_TRY(args.template get<std::string>(0));
  vc::Expression expression = VPY_TRY(args.template get<ExpressionArg>(1));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  std::vector<std::pair<std::string, vc::Expression>> columns;
  // The single column is wrapped as a one-element list so that it goes through the same
  // with_columns_in_place path as a multi-column addition.
  columns.emplace_back(std::move(name), std::move(expression));
  pipeline->with_columns_in_place(std::move(columns));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> with_row_number(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("with_row_number");
  // The trailing 1 leaves one parameter required, so only column_name must be given and offset may
  // be omitted.
  static const vpy::Params<2> params{d, {"column_name", "offset"}, 1};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string name = VPY_TRY(args.template get<std::string>(0));
  std::optional<std::uint32_t> first = VPY_TRY(args.template get_optional<std::uint32_t>(1));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->table.table_operations.push_back(vc::table_op::WithRowNumber{vc::ColumnName(name), first});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> rename(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("rename");
  static const vpy::Params<2> params{d, {"old_name", "new_name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string old_name = VPY_TRY(args.template get<std::string>(0));
  std::string new_name = VPY_TRY(args.template get<std::string>(1));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // A one-pair rename; rename_multiple passes its whole list of pairs to the same call.
  pipeline->rename_in_place({{std::move(old_name), std::move(new_name)}});
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> rename_multiple(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("rename_multiple");
  static const vpy::Params<1> params{d, {"rename_tuples"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  auto pairs = VPY_TRY(args.template get<StrPairsArg>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->rename_in_place(pairs);
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> select_columns(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("select_columns");
  static const vpy::Params<1> params{d, {"columns"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // Plain column names only; select below also takes expressions and output names.
  std::vector<std::string> names = VPY_TRY(args.template get<std::vector<std::string>>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->select_in_place(names);
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> select(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("select");
  static const vpy::Params<1> params{d, {"selections"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  Selections selections = VPY_TRY(args.template get<SelectionsArg>(0));
  // Selections are turned into named expressions before the pipeline is found, so a bad entry
  // leaves the receiver unchanged.
  auto columns = VPY_TRY(select_expressions(std::move(selections)));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->select_as_in_place(std::move(columns));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> join(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("join");
  static const vpy::Params<4> params{d, {"right_table", "join_mode", "join_on", "suffix"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // The other table must be the same Python class as the receiver, and it is taken under a shared
  // guard.
  auto right = VPY_TRY(args.template get<vpy::Shared<typename H::Class>>(0));
  PyJoinMode mode = VPY_TRY(extract_join_mode(args.raw(1)));
  JoinKeys keys = VPY_TRY(args.template get<JoinOnArg>(2));
  std::optional<std::string> suffix = VPY_TRY(args.template get<std::optional<std::string>>(3));
  const Pipeline* right_pipeline = VPY_TRY(H::pipeline(*right));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // The right-hand pipeline is cloned, so the right table keeps its own pipeline and stays usable
  // after the join.
  pipeline->join_in_place(right_pipeline->clone(), mode.value, std::move(keys), std::move(suffix));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> with_columns_from(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("with_columns_from");
  static const vpy::Params<4> params{d, {"other", "columns", "join_mode", "join_on"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  auto other = VPY_TRY(args.template get<vpy::Shared<typename H::Class>>(0));
  auto columns = VPY_TRY(args.template get<NamedExpressionsArg>(1));
  PyJoinMode mode = VPY_TRY(extract_join_mode(args.raw(2)));
  JoinKeys keys = VPY_TRY(args.template get<JoinOnArg>(3));
  const Pipeline* other_pipeline = VPY_TRY(H::pipeline(*other));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // As in join, the other table's pipeline is cloned and that table is left as it was.
  pipeline->with_columns_from_in_place(other_pipeline->clone(), std::move(columns), mode.value, std::move(keys));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> group_by(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("group_by");
  static const vpy::Params<2> params{d, {"by", "aggregations"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // The aggregation pairs are read first, their names matched only after `by`.
  auto pairs = VPY_TRY(args.template get<StrPairsArg>(1));
  std::vector<std::string> by =
      VPY_TRY(one_or_more_names(args.raw(0), "group_by 'by' parameter must be a string or list of strings"));
  vc::GroupBy spec;
  spec.attributes.reserve(by.size());
  // Each grouping name becomes one GroupBy attribute, in the order given.
  for (const std::string& name : by) spec.attributes.emplace_back(name);
  // group_by_aggregations works on the pairs already read, and its failure also returns before the
  // pipeline is found.
  spec.value_nodes = VPY_TRY(group_by_aggregations(pairs));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  pipeline->group_by_in_place(std::move(spec));
  return vpy::Ref::borrow(self);
}

// The pipeline moves into a new BreakdownBuilder; a placeholder stays behind. Every argument,
// aggregation names and level operations included, is read before the pipeline moves, so a
// refused one leaves the builder as it was.
template <class H>
vpy::PyResult<vpy::Ref> breakdown(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("breakdown");
  static const vpy::Params<6> params{
      d, {"breakdown_name", "grouping_keys", "aggregations", "filter", "level_operations", "node_id_separator"}, 3};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string name = VPY_TRY(args.template get<std::string>(0));
  std::vector<std::string> keys = VPY_TRY(args.template get<std::vector<std::string>>(1));
  auto pairs = VPY_TRY(args.template get<StrPairsArg>(2));
  std::optional<vc::Expression> filter = VPY_TRY(args.template get_optional<ExpressionArg>(3));
  // The raw object is kept here and converted below only when it is neither missing nor None; both
  // of those give an empty list of level operations.
  PyObject* level_operations = args.raw(4);
  std::optional<std::string> separator = VPY_TRY(args.template get_optional<std::string>(5));
  // The pipeline is looked up before the aggregations and level operations are converted but taken
  // only after them. A conversion failure therefore leaves the pipeline in place, and a missing
  // pipeline is reported before those conversions.
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  std::vector<vc::Aggregation> aggregations = VPY_TRY(breakdown_aggregations(pairs));
  std::vector<vc::LevelOperationPair> operations;
  if (level_operations != nullptr && level_operations != Py_None) {
    operations = VPY_TRY(extract_level_operations_list(level_operations));
  }
  Pipeline taken = take_pipeline(*pipeline);
  std::vector<vc::ColumnName> grouping_keys(keys.begin(), keys.end());
  vc::Condition condition =
      filter ? voram_py_core::expression_to_condition(std::move(*filter)) : vc::Condition(vc::cond::True{});
  auto expanded = vc::BreakdownBuilderOps::breakdown(std::move(taken), name, std::move(grouping_keys),
                                                     std::move(aggregations), std::move(condition),
                                                     std::move(operations), std::move(separator));
  // Returns the new BreakdownBuilder, not the receiver, so chaining continues on the breakdown.
  // The receiver keeps only the placeholder left by take_pipeline.
  return vpy::PyClass<PyBreakdownBuilder>::wrap(PyBreakdownBuilder{std::move(expanded)});
}

template <class H>
vpy::PyResult<vpy::Ref> current_table_name(PyObject* self) {
  auto guard = VPY_TRY(Object<H>::shared(self));
  const Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // A reader: it takes the shared guard and changes nothing.
  return vpy::make_str(pipeline->table_name.view());
}

template <class H>
vpy::PyResult<vpy::Ref> list_current_columns(PyObject* self) {
  auto guard = VPY_TRY(Object<H>::shared(self));
  const Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // The output columns are copied into a local vector and listed in their current order.
  const std::vector<vc::ValueNodeRef> outputs = pipeline->outputs();
  vpy::Ref list = VPY_TRY(vpy::checked(PyList_New(static_cast<Py_ssize_t>(outputs.size()))));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // PyList_SetItem takes over the reference, which is why each string is released into it. The
    // list was created with exactly outputs.size() slots, and each slot is filled once.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), vpy::make_str(outputs[i].column.view()).release());
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Structural operations

// The pipeline moves into a new context (ForkContext or PartitionContext) that refers back to the
// receiver and hands the merged pipeline back at its union. A receiver without a pipeline refuses
// with the context's own message, whatever its class.
template <class H, class Context, class Open>
vpy::PyResult<vpy::Ref> open_context(PyObject* self, const char* missing, Open open) {
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  // slot is used here rather than H::pipeline, so a receiver without a pipeline is refused with
  // the context's message instead of the class's state error.
  Pipeline* slot = H::slot(*guard);
  if (slot == nullptr) return vpy::raise(PyExc_RuntimeError, missing);
  // The pipeline moves out only after the check. The ParentBuilder then holds a reference to the
  // receiver, so the receiver stays alive while the context exists and can take the merged
  // pipeline back at the union.
  Pipeline taken = take_pipeline(*slot);
  ParentBuilder parent{H::kParent, vpy::Ref::borrow(self)};
  return vpy::PyClass<Context>::wrap(Context{std::move(parent), open(std::move(taken))});
}

template <class H>
vpy::PyResult<vpy::Ref> fork(PyObject* self) {
  // The pipeline moves into Pipeline::fork, whose result becomes the ForkContext's builder.
  return open_context<H, PyForkContext>(self, "Fork context is in an invalid state. Inner table is missing",
                                        [](Pipeline p) { return std::move(p).fork(); });
}

template <class H>
vpy::PyResult<vpy::Ref> partition(PyObject* self) {
  // subset_of names the subset with a random "partition_" id and splits on the source's current
  // output columns.
  return open_context<H, PyPartitionContext>(self, "Partition context is in an invalid state. Inner table is missing",
                                             [](Pipeline p) { return subset_of(std::move(p)); });
}

// The pipeline moves into a new UnpivotBuilder for good: its result is a new TableBuilder.
template <class H>
vpy::PyResult<vpy::Ref> unpivot_builder(PyObject* self) {
  // There is no placeholder check of the context kind here: a receiver without a pipeline fails
  // through H::pipeline with the class's own state error.
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // Unlike fork and partition, the resulting UnpivotBuilder keeps no reference to the receiver.
  // The receiver holds only the placeholder from now on.
  Pipeline taken = take_pipeline(*pipeline);
  return vpy::PyClass<PyUnpivotBuilder>::wrap(PyUnpivotBuilder{voram_client::dsl::UnPivotBuilder(std::move(taken))});
}

template <class H>
vpy::PyResult<vpy::Ref> detach(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("detach");
  static const vpy::Params<1> params{d, {"new_table_name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string_view name = VPY_TRY(args.template get<std::string_view>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // detach consumes the pipeline as an rvalue, so the pipeline is moved out and the result is
  // stored back in the same slot. The receiver keeps a pipeline and is returned for chaining.
  Pipeline taken = take_pipeline(*pipeline);
  *pipeline = std::move(taken).detach(vc::NodeName(name));
  return vpy::Ref::borrow(self);
}

template <class H>
vpy::PyResult<vpy::Ref> set_table_name(PyObject* self, const vpy::CallArgs& call) {
  static const std::string d = describe<H>("set_table_name");
  static const vpy::Params<1> params{d, {"name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(Object<H>::exclusive(self));
  std::string_view name = VPY_TRY(args.template get<std::string_view>(0));
  Pipeline* pipeline = VPY_TRY(H::pipeline(*guard));
  // The pipeline moves out, gets the new name and moves back into the same slot. Between these
  // steps the slot holds the placeholder; nothing in between can fail.
  Pipeline taken = take_pipeline(*pipeline);
  taken.table_name = vc::NodeName(name);
  *pipeline = std::move(taken);
  return vpy::Ref::borrow(self);
}

}  // namespace voram_py::pipeline_methods

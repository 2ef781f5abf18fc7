/*
 * Turns the loose forms that Python code gives for sort keys and breakdown level operations into
 * client library values, and defines the SortOrder class. The reading path runs from
 * extract_level_operations_list through level_operation and extract_operation; a sort operation
 * then goes through extract_sort_list, sort_spec and the dict or attribute readers down to
 * extract_order. Two lookup helpers tell absence from failure differently: lookup treats any error
 * as a missing key, while has_attribute treats only AttributeError as missing and passes every
 * other error on. No state is shared between calls.
 */
#include "table_ops.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "binding/entry.hpp"
#include "table_args.hpp"
#include "voram_py_core/expression_rules.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_py_core/table_words.hpp"

namespace voram_py {

namespace vc = voram_client;
using vpy::PyResult;
using vpy::Ref;

// ---------------------------------------------------------------------------------------------
// SortOrder

namespace {

using SortOrder = vpy::PyClass<PySortOrder>;

// Builds a SortOrder object holding Value; the attribute table below pairs ASC with 0 and DESC
// with 1.
template <std::uint8_t Value>
PyResult<Ref> member() {
  return SortOrder::wrap(PySortOrder{Value});
}

// int() of a SortOrder gives its stored value, 0 for ascending and 1 for descending.
PyResult<Ref> sort_order_int(PyObject* self) {
  auto order = VPY_TRY(SortOrder::shared(self));
  return vpy::make_int(order->value);
}

PyResult<Ref> sort_order_repr(PyObject* self) {
  auto order = VPY_TRY(SortOrder::shared(self));
  // Any value other than 0 is shown as DESC.
  return vpy::make_str(order->value == 0 ? "SortOrder.ASC" : "SortOrder.DESC");
}

// These numbers follow PySortOrder's convention, and extract_order reads 1 as descending.
const vpy::ClassAttr sort_order_attributes[] = {{"ASC", &member<0>}, {"DESC", &member<1>}};
const PyType_Slot sort_order_slots[] = {
    VPY_SLOT(Py_nb_int, &vpy::unary_slot<sort_order_int>),
    VPY_SLOT(Py_tp_repr, &vpy::unary_slot<sort_order_repr>),
};

}  // namespace

const vpy::ClassDef& PySortOrder::class_def() {
  static const vpy::ClassDef def{.name = "SortOrder", .slots = sort_order_slots, .attributes = sort_order_attributes};
  return def;
}

// ---------------------------------------------------------------------------------------------
// Lookups that tell a missing key or attribute from a failure

namespace {

// The item `key` of a mapping; any failure of the lookup counts as absence.
std::optional<Ref> lookup(PyObject* mapping, const char* key) {
  // PyObject_GetItem returns a new reference, so the result is stolen rather than borrowed.
  Ref k = vpy::make_str(key);
  PyObject* value = PyObject_GetItem(mapping, k.get());
  if (value == nullptr) {
    // Every exception is cleared here, not only KeyError, so an error raised by a mapping's own
    // __getitem__ also reads as a missing key.
    PyErr_Clear();
    return std::nullopt;
  }
  return Ref::steal(value);
}

// The first present key of `keys`, in order.
template <std::size_t N>
std::optional<Ref> first_present(PyObject* mapping, const char* const (&keys)[N]) {
  // Earlier keys win: a dict holding both "sort_direction" and "order" takes its direction from
  // "sort_direction".
  for (const char* key : keys) {
    if (auto value = lookup(mapping, key)) return value;
  }
  return std::nullopt;
}

// Whether `obj` has the attribute: an AttributeError means no, any other error is raised.
PyResult<bool> has_attribute(PyObject* obj, const char* name) {
  // The value is fetched only to test for it and is dropped at once; callers fetch it again.
  Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
  if (value) return true;
  if (PyErr_ExceptionMatches(PyExc_AttributeError) != 0) {
    PyErr_Clear();
    return false;
  }
  // Any other error stays set and is passed on to the caller.
  return vpy::raised();
}

PyResult<vc::Expression> column_expression(PyObject* value) {
  // Fails unless `value` is a str; the text becomes a column reference expression.
  std::string_view name = VPY_TRY(vpy::utf8_of(value));
  return vc::dsl::expr::col(name);
}

PyResult<vc::Expression> expression_copy(PyObject* value) { return vpy::FromPy<ExpressionArg>::convert(value); }

constexpr const char* kSortKeyMessage =
    "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]";

// The expression keys are tried before the column keys, so a dict holding both "expression" and
// "column_name" sorts by the expression. A direction or nulls_last key that is absent leaves the
// SortBy default in place.
PyResult<vc::table::SortBy> sort_spec_from_dict(PyObject* dict) {
  static constexpr const char* expression_keys[] = {"expression", "by", "expr"};
  static constexpr const char* column_keys[] = {"column_name", "column", "col"};
  static constexpr const char* direction_keys[] = {"sort_direction", "order", "direction"};
  vc::table::SortBy key;
  if (auto value = first_present(dict, expression_keys)) {
    key.by = VPY_TRY(expression_copy(value->get()));
  } else if (auto column = first_present(dict, column_keys)) {
    key.by = VPY_TRY(column_expression(column->get()));
  } else {
    return vpy::raise(PyExc_TypeError, "Missing 'column_name' or 'expression");
  }
  // The direction accepts every form extract_order takes: a word, a SortOrder, or an object with a
  // `name`.
  if (auto direction = first_present(dict, direction_keys)) key.descending = VPY_TRY(extract_order(direction->get()));
  if (auto nulls_last = lookup(dict, "nulls_last")) key.nulls_last = VPY_TRY(vpy::FromPy<bool>::convert(nulls_last->get()));
  return key;
}

// Present attributes are read twice: once to test for them, once for their value.
PyResult<vc::table::SortBy> sort_spec_from_attributes(PyObject* obj) {
  vc::table::SortBy key;
  // Here "column" is tried before "expression", the reverse of the dict form, so an object with
  // both sorts by its column.
  if (VPY_TRY(has_attribute(obj, "column"))) {
    Ref column = VPY_TRY(vpy::checked(PyObject_GetAttrString(obj, "column")));
    key.by = VPY_TRY(column_expression(column.get()));
  } else if (VPY_TRY(has_attribute(obj, "expression"))) {
    Ref expression = VPY_TRY(vpy::checked(PyObject_GetAttrString(obj, "expression")));
    key.by = VPY_TRY(expression_copy(expression.get()));
  } else {
    // An object with neither attribute, such as an int, ends here with TypeError.
    return vpy::raise(PyExc_TypeError, kSortKeyMessage);
  }
  if (VPY_TRY(has_attribute(obj, "order"))) {
    Ref order = VPY_TRY(vpy::checked(PyObject_GetAttrString(obj, "order")));
    key.descending = VPY_TRY(extract_order(order.get()));
  }
  if (VPY_TRY(has_attribute(obj, "nulls_last"))) {
    Ref nulls_last = VPY_TRY(vpy::checked(PyObject_GetAttrString(obj, "nulls_last")));
    key.nulls_last = VPY_TRY(vpy::FromPy<bool>::convert(nulls_last.get()));
  }
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sort keys

PyResult<bool> extract_order(PyObject* value) {
  // A str that is not a direction word is not rejected here. It falls through, fails the SortOrder
  // check, and has no `name` attribute, so "up" ends in TypeError rather than ValueError.
  if (PyUnicode_Check(value)) {
    if (auto text = vpy::utf8_of(value)) {
      if (auto descending = voram_py_core::parse_order_str(*text)) return *descending;
    } else {
      // A str that cannot be encoded to UTF-8 has its error cleared so that the remaining checks
      // can run.
      PyErr_Clear();
    }
  }
  if (SortOrder::check(value)) {
    auto order = VPY_TRY(SortOrder::shared(value));
    // SortOrder.DESC (value 1) gives true; ASC gives false.
    return order->value == 1;
  }
  // An object whose `name` is a str, such as an enum member, is read by that name. A missing or
  // non-str name falls through to the TypeError below.
  if (Ref name = Ref::steal(PyObject_GetAttrString(value, "name")); name && PyUnicode_Check(name.get())) {
    if (auto text = vpy::utf8_of(name.get())) {
      if (auto descending = voram_py_core::parse_order_str(*text)) return *descending;
      return vpy::raise(PyExc_ValueError, "Invalid sort direction '" + std::string(*text) + "'");
    }
  }
  // Clears any AttributeError or encoding error left by the attempts above, so that the TypeError
  // is the only error raised.
  PyErr_Clear();
  return vpy::raise(PyExc_TypeError, "Expected sort direction 'asc'/'desc' or SortOrder");
}

PyResult<vc::table::SortBy> sort_spec(PyObject* value) {
  // The Expression check comes first. Both direct forms sort ascending; an Expression puts nulls
  // first and a column name puts nulls last.
  if (vpy::PyClass<PyExpression>::check(value)) return vc::table::SortBy{VPY_TRY(expression_copy(value)), false, false};
  if (PyUnicode_Check(value)) return vc::table::SortBy{VPY_TRY(column_expression(value)), false, true};
  // Dict subclasses pass PyDict_Check and are read as dicts as well.
  if (PyDict_Check(value)) return sort_spec_from_dict(value);
  // Every other object, including a SortOrder or a tuple inside a list, is read through its
  // attributes.
  return sort_spec_from_attributes(value);
}

PyResult<std::vector<vc::table::SortBy>> extract_sort_list(PyObject* value) {
  std::vector<vc::table::SortBy> keys;
  // The size is read again on each pass, so a conversion that shrinks the list ends the loop
  // instead of reading past its end.
  if (PyList_Check(value)) {
    // Item by item: a key's own code may change the list while it is read.
    for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
      Ref item = Ref::borrow(PyList_GetItem(value, i));
      keys.push_back(VPY_TRY(sort_spec(item.get())));
    }
  } else if (PyTuple_Check(value)) {
    // A tuple cannot change, so its size is read once and the vector is reserved to that size.
    const Py_ssize_t n = PyTuple_Size(value);
    keys.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) keys.push_back(VPY_TRY(sort_spec(PyTuple_GetItem(value, i))));
  } else {
    // Anything else, a str included, is a single key: "a" gives one key on column a, not one key
    // per character.
    keys.push_back(VPY_TRY(sort_spec(value)));
  }
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Level operations

namespace {

// Raised both for a value that is not a dict and for a dict that has no "type" key.
constexpr const char* kOperationMessage = "Expected level operation dict with 'type' key (sort/filter/limit)";

// A level range (start, end) of unsigned 64-bit integers, or nothing (the error dropped).
std::optional<vc::LevelRange> level_range(PyObject* value) {
  // A wrong length or an element that does not fit u64, such as a negative one, makes the
  // conversion fail. That error is cleared, so the caller sees only that no range was read.
  auto range = vpy::FromPy<std::tuple<std::uint64_t, std::uint64_t>>::convert(value);
  if (!range) {
    PyErr_Clear();
    return std::nullopt;
  }
  return vc::LevelRange{std::get<0>(*range), std::get<1>(*range)};
}

}  // namespace

PyResult<vc::LevelOperation> extract_operation(PyObject* value) {
  if (!PyDict_Check(value)) return vpy::raise(PyExc_TypeError, kOperationMessage);
  auto type = lookup(value, "type");
  if (!type) return vpy::raise(PyExc_TypeError, kOperationMessage);
  // The type must be a str; voram_py_core maps the text to a kind or rejects it with ValueError.
  std::string_view type_text = VPY_TRY(vpy::utf8_of(type->get()));
  auto kind = voram_py_core::level_operation_kind(type_text);
  if (!kind) return vpy::raise(PyExc_ValueError, voram_py_core::unknown_level_operation_message(type_text));
  switch (*kind) {
    case voram_py_core::LevelOperationKind::Sort: {
      auto by = lookup(value, "by");
      if (!by) return vpy::raise(PyExc_TypeError, "Missing 'by' key for sort operation");
      // The "by" value accepts every form extract_sort_list takes: one key, or a list or tuple of
      // keys.
      return vc::level_op::Sort{VPY_TRY(extract_sort_list(by->get()))};
    }
    case voram_py_core::LevelOperationKind::Filter: {
      auto condition = lookup(value, "condition");
      if (!condition) return vpy::raise(PyExc_TypeError, "Missing 'condition' key for filter operation");
      // The condition is converted as an Expression first and then turned into a filter condition.
      return vc::level_op::Filter{voram_py_core::expression_to_condition(VPY_TRY(expression_copy(condition->get())))};
    }
    case voram_py_core::LevelOperationKind::Limit: {
      vc::level_op::Limit limit;
      // A limit dict with neither "limit" nor "offset" gives a default-constructed Limit.
      if (auto count = lookup(value, "limit")) limit.limit = VPY_TRY(vpy::FromPy<std::uint32_t>::convert(count->get()));
      if (auto offset = lookup(value, "offset")) limit.offset = VPY_TRY(vpy::FromPy<std::int64_t>::convert(offset->get()));
      return limit;
    }
  }
  // Only an enum value outside the three cases handled above could reach this line.
  vpy::panic("a level operation of no kind");
}

PyResult<vc::LevelOperationPair> level_operation(PyObject* value) {
  if (PyTuple_Check(value) && PyTuple_Size(value) == 2) {
    PyObject* levels = PyTuple_GetItem(value, 0);
    std::optional<vc::LevelRange> range;
    const bool usable = levels == Py_None || (range = level_range(levels));
    if (usable) return vc::LevelOperationPair{range, VPY_TRY(extract_operation(PyTuple_GetItem(value, 1)))};
  } else if (PyDict_Check(value)) {
    Ref key = vpy::make_str("operation");
    // PySequence_Contains on a dict tests its keys; -1 means the test raised.
    const int contains = PySequence_Contains(value, key.get());
    if (contains < 0) return vpy::raised();
    if (contains == 1) {
      std::optional<vc::LevelRange> range;
      // An unreadable "levels" value is dropped, and the operation then carries no range.
      if (auto levels = lookup(value, "levels")) range = level_range(levels->get());
      auto operation = lookup(value, "operation");
      // Reached only when the key test succeeded but the item lookup failed.
      if (!operation) return vpy::raise(PyExc_TypeError, "Missing 'operation' key");
      return vc::LevelOperationPair{range, VPY_TRY(extract_operation(operation->get()))};
    }
  }
  // A dict with no "operation" key is taken as the operation dict itself, applying to every level.
  return vc::LevelOperationPair{std::nullopt, VPY_TRY(extract_operation(value))};
}

PyResult<std::vector<vc::LevelOperationPair>> extract_level_operations_list(PyObject* value) {
  std::vector<vc::LevelOperationPair> operations;
  // Only a list is iterated. A tuple is read as one (levels, operation) pair, not as a sequence of
  // operations.
  if (!PyList_Check(value)) {
    operations.push_back(VPY_TRY(level_operation(value)));
    return operations;
  }
  // As in extract_sort_list, the size is read again on each pass in case a conversion changes the
  // list.
  for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
    Ref item = Ref::borrow(PyList_GetItem(value, i));
    operations.push_back(VPY_TRY(level_operation(item.get())));
  }
  return operations;
}

}  // namespace voram_py

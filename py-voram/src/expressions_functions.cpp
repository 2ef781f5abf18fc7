// The module functions that make expressions: column references, literals, the row index and
// the row count.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "expressions.hpp"
#include "expressions_values.hpp"
#include "voram_client/datetime.hpp"
#include "voram_client/dsl/expr.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
using voram_client::Expression;

namespace {

namespace vc = voram_client;

// A function of one text parameter.
template <class Build>
PyResult<Ref> from_text(const vpy::CallArgs& call, const vpy::Params<1>& params, Build build) {
  auto args = VPY_TRY(params.bind(call));
  std::string_view text = VPY_TRY(args.get<std::string_view>(0));
  return wrap(build(text));
}

Expression column_of(std::string_view node, std::string_view column) {
  return literal(vc::literal::Node{vc::ValueNodeRef(vc::NodeName(node), vc::ColumnName(column))});
}

// The type `date` or `datetime` of the standard module, looked up once and kept for the life of
// the process (the module lives in one interpreter only).
PyResult<PyObject*> datetime_type(const char* name) {
  static PyObject* date_type = nullptr;
  static PyObject* datetime_class = nullptr;
  if (date_type == nullptr) {
    Ref module = VPY_TRY(vpy::checked(PyImport_ImportModule("datetime")));
    Ref date = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "date")));
    Ref datetime = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "datetime")));
    date_type = date.release();
    datetime_class = datetime.release();
  }
  return std::string_view(name) == "date" ? date_type : datetime_class;
}

PyResult<bool> is_instance_of(PyObject* value, const char* type_name) {
  PyObject* type = VPY_TRY(datetime_type(type_name));
  const int found = PyObject_IsInstance(value, type);
  if (found < 0) return vpy::raised();
  return found == 1;
}

// One attribute of a date or date-time object, converted as I; errors pass unchanged.
template <class I>
PyResult<I> part(PyObject* value, const char* name) {
  Ref attribute = VPY_TRY(vpy::checked(PyObject_GetAttrString(value, name)));
  return vpy::FromPy<I>::convert(attribute.get());
}

// The literal of a `datetime.date` (a date-time gives the date of its day).
PyResult<Expression> date_literal(PyObject* value) {
  const int year = VPY_TRY(part<std::int16_t>(value, "year"));
  const int month = VPY_TRY(part<std::int8_t>(value, "month"));
  const int day = VPY_TRY(part<std::int8_t>(value, "day"));
  auto date = vc::make_date(year, month, day);
  if (!date) return vpy::raise(PyExc_ValueError, "Invalid date: " + date.error());
  return literal(vc::literal::Date{*date});
}

// The literal of a `datetime.datetime`: its wall-clock fields as they stand; the time zone and
// `fold` are not read.
PyResult<Expression> datetime_literal(PyObject* value) {
  const int year = VPY_TRY(part<std::int16_t>(value, "year"));
  const int month = VPY_TRY(part<std::int8_t>(value, "month"));
  const int day = VPY_TRY(part<std::int8_t>(value, "day"));
  const int hour = VPY_TRY(part<std::int8_t>(value, "hour"));
  const int minute = VPY_TRY(part<std::int8_t>(value, "minute"));
  const int second = VPY_TRY(part<std::int8_t>(value, "second"));
  const long long microsecond = VPY_TRY(part<std::int32_t>(value, "microsecond"));
  // Only an overridden attribute can be out of range; beyond the range of int the nanosecond is
  // held at its end, which the date library refuses like any other impossible value.
  const long long nanosecond = microsecond * 1000;
  const int clamped = nanosecond > INT_MAX ? INT_MAX : nanosecond < INT_MIN ? INT_MIN : static_cast<int>(nanosecond);
  auto datetime = vc::make_datetime(year, month, day, hour, minute, second, clamped);
  if (!datetime) return vpy::raise(PyExc_ValueError, "Invalid datetime: " + datetime.error());
  return literal(vc::literal::DateTime{*datetime});
}

// lit_date and lit_datetime: an instance of the standard module's type, converted.
PyResult<Ref> calendar_literal(const vpy::CallArgs& call, const vpy::Params<1>& params, const char* type_name,
                               const char* refusal, PyResult<Expression> (*convert)(PyObject*)) {
  auto args = VPY_TRY(params.bind(call));
  if (!VPY_TRY(is_instance_of(args.raw(0), type_name))) return vpy::raise(PyExc_TypeError, refusal);
  return wrap(VPY_TRY(convert(args.raw(0))));
}

}  // namespace

PyResult<Ref> col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"col()", {"name"}};
  return from_text(call, params, [](std::string_view name) { return vc::dsl::expr::col(name); });
}

PyResult<Ref> left_col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"left_col()", {"name"}};
  return from_text(call, params, [](std::string_view name) { return column_of("__LEFT__", name); });
}

PyResult<Ref> right_col(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"right_col()", {"name"}};
  return from_text(call, params, [](std::string_view name) { return column_of("__RIGHT__", name); });
}

PyResult<Ref> lit_str(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_str()", {"value"}};
  return from_text(call, params,
                   [](std::string_view text) { return literal(vc::literal::String{std::string(text)}); });
}

PyResult<Ref> lit_int(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_int()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  const std::int64_t value = VPY_TRY(args.get<std::int64_t>(0));
  return wrap(literal(vc::literal::Int{value}));
}

PyResult<Ref> lit_float(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_float()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  const double value = VPY_TRY(args.get<double>(0));
  return wrap(literal(vc::literal::Dec{value}));
}

PyResult<Ref> lit_bool(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_bool()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  const bool value = VPY_TRY(args.get<bool>(0));
  return wrap(literal(vc::literal::Bool{value}));
}

PyResult<Ref> lit_date(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_date()", {"value"}};
  return calendar_literal(call, params, "date", "lit_date() requires a datetime.date object", date_literal);
}

PyResult<Ref> lit_datetime(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_datetime()", {"value"}};
  return calendar_literal(call, params, "datetime", "lit_datetime() requires a datetime.datetime object",
                          datetime_literal);
}

// The first kind that takes the value: date-time, date, bool, int, float, str. Numbers come
// before the str, and an int beyond 64 bits becomes a float.
PyResult<Ref> lit_value(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"lit_value()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  PyObject* value = args.raw(0);
  if (VPY_TRY(is_instance_of(value, "datetime"))) return wrap(VPY_TRY(datetime_literal(value)));
  if (VPY_TRY(is_instance_of(value, "date"))) return wrap(VPY_TRY(date_literal(value)));
  if (auto flag = attempt_bool(value)) return wrap(literal(vc::literal::Bool{*flag}));
  if (auto integer = attempt_int(value)) return wrap(literal(vc::literal::Int{*integer}));
  if (auto number = attempt_float(value)) return wrap(literal(vc::literal::Dec{*number}));
  if (auto text = attempt_text(value)) return wrap(literal(vc::literal::String{std::move(*text)}));
  return vpy::raise(PyExc_TypeError, "lit() accepts int, float, str, bool, date, or datetime");
}

PyResult<Ref> row_index(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"row_index()", {"offset"}, 0};
  auto args = VPY_TRY(params.bind(call));
  const auto offset = VPY_TRY(args.get<std::optional<std::int64_t>>(0));
  return wrap(vc::expr::RowNumber{offset.value_or(0)});
}

PyResult<Ref> py_len(PyObject*) { return wrap(vc::expr::AggExpression{vc::agg_expr::Len{}}); }

}  // namespace voram_py

import datetime
import json

import pytest

import _voram_native as vn
from expression_json import lit, node, plan


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 0.25


aware = datetime.datetime(2025, 1, 31, 10, 30, 0, 5, tzinfo=datetime.timezone(datetime.timedelta(hours=5)))

FUNCTIONS = [
    (lambda: vn.col("price"), node("price")),
    (lambda: vn.col(""), node("")),
    (lambda: vn.col(name="a b"), node("a b")),
    (lambda: vn.left_col("amount"), node("amount", "__LEFT__")),
    (lambda: vn.right_col("amount"), node("amount", "__RIGHT__")),
    (lambda: vn.lit_str("héllo \"q\""), lit("String", "héllo \"q\"")),
    (lambda: vn.lit_str(""), lit("String", "")),
    (lambda: vn.lit_int(42), lit("Int", 42)),
    (lambda: vn.lit_int(-1), lit("Int", -1)),
    (lambda: vn.lit_int(True), lit("Int", 1)),
    (lambda: vn.lit_int(Index(-7)), lit("Int", -7)),
    (lambda: vn.lit_int(2**63 - 1), lit("Int", 2**63 - 1)),
    (lambda: vn.lit_float(1.5), lit("Dec", 1.5)),
    (lambda: vn.lit_float(3), lit("Dec", 3.0)),
    (lambda: vn.lit_float(-1.0), lit("Dec", -1.0)),
    (lambda: vn.lit_float(Floaty()), lit("Dec", 0.25)),
    (lambda: vn.lit_bool(True), lit("Bool", True)),
    (lambda: vn.lit_bool(value=False), lit("Bool", False)),
    (lambda: vn.lit_date(datetime.date(2024, 2, 29)), lit("Date", "2024-02-29")),
    (lambda: vn.lit_date(datetime.datetime(2025, 1, 31, 10, 30)), lit("Date", "2025-01-31")),
    (lambda: vn.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30)), lit("DateTime", "2025-01-31T10:30:00")),
    (lambda: vn.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 0, 5)), lit("DateTime", "2025-01-31T10:30:00.000005")),
    # The wall-clock fields as they stand: the offset is neither applied nor kept.
    (lambda: vn.lit_datetime(aware), lit("DateTime", "2025-01-31T10:30:00.000005")),
    (lambda: vn.lit_datetime(datetime.datetime(1, 1, 1)), lit("DateTime", "0001-01-01T00:00:00")),
    (lambda: vn.lit_value(True), lit("Bool", True)),
    (lambda: vn.lit_value(1), lit("Int", 1)),
    (lambda: vn.lit_value(1.5), lit("Dec", 1.5)),
    (lambda: vn.lit_value(2**63), lit("Dec", float(2**63))),
    (lambda: vn.lit_value(Index(3)), lit("Int", 3)),
    (lambda: vn.lit_value("7"), lit("String", "7")),
    (lambda: vn.lit_value(datetime.datetime(2025, 1, 31, 10, 30)), lit("DateTime", "2025-01-31T10:30:00")),
    (lambda: vn.lit_value(datetime.date(2025, 1, 31)), lit("Date", "2025-01-31")),
    (lambda: vn.row_index(), {"RowNumber": {"offset": 0}}),
    (lambda: vn.row_index(None), {"RowNumber": {"offset": 0}}),
    (lambda: vn.row_index(-5), {"RowNumber": {"offset": -5}}),
    (lambda: vn.len(), {"AggExpression": "Len"}),
]


@pytest.mark.parametrize("call,expected", FUNCTIONS)
def test_function_builds_its_plan_value(call, expected):
    first, second = call(), call()
    assert type(first) is vn.Expression and first is not second
    assert plan(first) == expected == plan(second)


def test_sentinel_references_are_written_as_two_element_arrays():
    assert vn._testing_expression_json(vn.left_col("amount")) == '{"Value":{"Node":["__LEFT__","amount"]}}'
    assert vn._testing_expression_json(vn.col("amount")) == '{"Value":{"Node":"amount"}}'


def test_aware_and_naive_date_times_give_equal_values():
    naive = aware.replace(tzinfo=None)
    assert plan(vn.lit_datetime(aware)) == plan(vn.lit_datetime(naive)) == plan(vn.lit_value(aware))


class OddDate(datetime.date):
    """A date whose fields say something the date library refuses."""

    def __new__(cls, month=2, day=30, year=2024):
        obj = super().__new__(cls, 2024, 1, 1)
        obj.fields = (year, month, day)
        return obj

    year = property(lambda self: self.fields[0])
    month = property(lambda self: self.fields[1])
    day = property(lambda self: self.fields[2])


class OddDateTime(datetime.datetime):
    def __new__(cls, **fields):
        obj = super().__new__(cls, 2024, 1, 1)
        obj.fields = fields
        return obj

    def __getattribute__(self, name):
        fields = object.__getattribute__(self, "__dict__").get("fields", {})
        if name in fields:
            value = fields[name]
            if isinstance(value, Exception):
                raise value
            return value
        return super().__getattribute__(name)


ERRORS = [
    (lambda: vn.col(1), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda: vn.left_col(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: vn.lit_str(b"x"), TypeError, "argument 'value': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: vn.lit_str("\ud800"), UnicodeEncodeError, None),
    (lambda: vn.lit_int(2**63), OverflowError, None),
    (lambda: vn.lit_int(1.5), TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
    (lambda: vn.lit_float("1"), TypeError, "argument 'value': must be real number, not str"),
    (lambda: vn.lit_float(10**400), OverflowError, None),
    (lambda: vn.lit_bool(1), TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
    (lambda: vn.lit_date("2024-01-01"), TypeError, "lit_date() requires a datetime.date object"),
    (lambda: vn.lit_date(None), TypeError, "lit_date() requires a datetime.date object"),
    (lambda: vn.lit_datetime(datetime.date(2024, 1, 1)), TypeError, "lit_datetime() requires a datetime.datetime object"),
    (lambda: vn.lit_date(OddDate()), ValueError,
     "Invalid date: parameter 'day' with value 30 is not in the required range of 1..=29"),
    (lambda: vn.lit_value(OddDate(month=13)), ValueError,
     "Invalid date: parameter 'month' with value 13 is not in the required range of 1..=12"),
    (lambda: vn.lit_date(OddDate(year=40000)), OverflowError, "out of range integral type conversion attempted"),
    (lambda: vn.lit_date(OddDate(day="1")), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda: vn.lit_datetime(OddDateTime(hour=24)), ValueError,
     "Invalid datetime: parameter 'hour' with value 24 is not in the required range of 0..=23"),
    (lambda: vn.lit_value(OddDateTime(microsecond=1_000_000)), ValueError,
     "Invalid datetime: parameter 'subsec_nanosecond' with value 1000000000 is not in the required range of 0..=999999999"),
    (lambda: vn.lit_datetime(OddDateTime(minute=KeyError("minute"))), KeyError, None),
    (lambda: vn.lit_datetime(OddDateTime(second=128)), OverflowError, "out of range integral type conversion attempted"),
    (lambda: vn.row_index(2**63), OverflowError, None),
    (lambda: vn.row_index(offset="3"), TypeError, "argument 'offset': 'str' object cannot be interpreted as an integer"),
    (lambda: vn.len(1), TypeError, None),
]


@pytest.mark.parametrize("call,error,message", ERRORS)
def test_function_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("value", [None, vn.col("a"), 10**400, [1], b"x", object()], ids=lambda v: type(v).__name__)
def test_lit_value_refusals(value):
    with pytest.raises(TypeError) as info:
        vn.lit_value(value)
    assert str(info.value) == "lit() accepts int, float, str, bool, date, or datetime"


def test_len_shadows_the_builtin_under_its_python_name():
    assert vn.len.__name__ == "len"
    assert json.loads(vn._testing_expression_json(vn.len().over([vn.col("g")])))["Over"]["input"] == {"AggExpression": "Len"}

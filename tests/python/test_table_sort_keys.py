import enum
import json

import pytest

import _voram_native as vn
from table_testing import col, lit_int

SortOrder = vn._testing_class("SortOrder")


def keys(value):
    return json.loads(vn._testing_sort_keys(value))


def key(by, descending=False, nulls_last=False):
    return {"by": by, "descending": descending, "nulls_last": nulls_last}


class Direction(enum.Enum):
    DESC = "whatever"
    Ascending = 1
    UP = 2


class ByColumn:
    def __init__(self, column=None, order=None, nulls_last=None, expression=None):
        for name, value in (("column", column), ("order", order), ("nulls_last", nulls_last), ("expression", expression)):
            if value is not None:
                setattr(self, name, value)


# sort key, the keys it gives
SORT_KEYS = [
    ("amount", [key(col("amount"), nulls_last=True)]),
    (vn.col("amount"), [key(col("amount"))]),
    ({"column": "a"}, [key(col("a"))]),
    ({"col": "a", "order": "DESC"}, [key(col("a"), descending=True)]),
    ({"column_name": "a", "direction": "  Descending\n"}, [key(col("a"), descending=True)]),
    ({"column": "a", "sort_direction": "d", "order": "asc"}, [key(col("a"), descending=True)]),
    ({"by": vn.col("x"), "column": "a"}, [key(col("x"))]),
    ({"expr": vn.col("x"), "nulls_last": True}, [key(col("x"), nulls_last=True)]),
    ({"column": "a", "order": SortOrder.DESC}, [key(col("a"), descending=True)]),
    ({"column": "a", "order": Direction.DESC}, [key(col("a"), descending=True)]),
    ({"column": "a", "order": Direction.Ascending}, [key(col("a"))]),
    ({"column": "a", "order": "\u00a0desc\u3000"}, [key(col("a"), descending=True)]),
    (ByColumn(column="a", order=Direction.DESC), [key(col("a"), descending=True)]),
    (ByColumn(expression=vn.col("x"), nulls_last=True), [key(col("x"), nulls_last=True)]),
    # with attributes the column wins over the expression
    (ByColumn(column="a", expression=vn.col("x")), [key(col("a"))]),
    (["a", {"column": "b", "order": "desc"}], [key(col("a"), nulls_last=True), key(col("b"), descending=True)]),
    (("a", {"column": "b", "order": "desc"}), [key(col("a"), nulls_last=True), key(col("b"), descending=True)]),
    ([], []),
    ((), []),
]


@pytest.mark.parametrize("value,expected", SORT_KEYS)
def test_sort_keys(value, expected):
    assert keys(value) == expected


SORT_KEY_MESSAGE = "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"
ORDER_MESSAGE = "Expected sort direction 'asc'/'desc' or SortOrder"

# sort key, exception class, exact message
SORT_KEY_ERRORS = [
    ({"order": "asc"}, TypeError, "Missing 'column_name' or 'expression"),
    ({"by": "a"}, TypeError, "'str' object cannot be converted to 'Expression'"),
    ({"column": None, "col": "a"}, TypeError, "'NoneType' object cannot be converted to 'PyString'"),
    ({"column": "a", "nulls_last": 1}, TypeError, "'int' object cannot be converted to 'PyBool'"),
    ({"column": "a", "sort_direction": "up"}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": ""}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": "   "}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": "ascend"}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": "\uff24\uff25\uff33\uff23"}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": 1}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": None}, TypeError, ORDER_MESSAGE),
    ({"column": "a", "order": Direction.UP}, ValueError, "Invalid sort direction 'UP'"),
    (5, TypeError, SORT_KEY_MESSAGE),
    ([["a"]], TypeError, SORT_KEY_MESSAGE),
    (ByColumn(order="asc"), TypeError, SORT_KEY_MESSAGE),
    (ByColumn(column=5), TypeError, "'int' object cannot be converted to 'PyString'"),
    (ByColumn(column="a", nulls_last=1), TypeError, "'int' object cannot be converted to 'PyBool'"),
    (["a", 3.5], TypeError, SORT_KEY_MESSAGE),
    (vn.col("a").gt_condition(vn.lit_int(1)), TypeError, SORT_KEY_MESSAGE),
]


@pytest.mark.parametrize("value,error,message", SORT_KEY_ERRORS)
def test_sort_key_errors(value, error, message):
    with pytest.raises(error) as info:
        keys(value)
    assert type(info.value) is error
    assert str(info.value) == message


def test_attribute_errors_other_than_missing_attributes_pass():
    class Broken:
        @property
        def column(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        keys(Broken())


def test_a_failing_dict_lookup_counts_as_absent():
    class Picky(dict):
        def __getitem__(self, key):
            if key == "expression":
                raise RuntimeError("no")
            return super().__getitem__(key)

    assert keys(Picky(expression=vn.col("x"), column="a")) == [key(col("a"))]


def test_present_attributes_are_read_twice():
    reads = []

    class Counting:
        @property
        def column(self):
            reads.append("column")
            return "a"

        @property
        def order(self):
            reads.append("order")
            return "desc"

    assert keys(Counting()) == [key(col("a"), descending=True)]
    assert reads == ["column", "column", "order", "order"]


def test_sort_order_class():
    assert int(SortOrder.DESC) == 1
    assert repr(SortOrder.ASC) == "SortOrder.ASC"
    assert not hasattr(vn, "SortOrder")


def operations(value):
    return json.loads(vn._testing_level_operations(value))


LIMIT5 = {"type": "limit", "limit": 5}
LIMIT5_JSON = {"Limit": {"offset": None, "limit": 5}}

# level_operations, the pairs (range, operation) read
LEVEL_OPERATIONS = [
    (((0, 2), LIMIT5), [[{"start": 0, "end": 2}, LIMIT5_JSON]]),
    ((None, LIMIT5), [[None, LIMIT5_JSON]]),
    ({"operation": LIMIT5, "levels": (1, 3)}, [[{"start": 1, "end": 3}, LIMIT5_JSON]]),
    ({"operation": LIMIT5, "levels": [1, 3]}, [[None, LIMIT5_JSON]]),
    ({"operation": LIMIT5, "levels": None}, [[None, LIMIT5_JSON]]),
    ({"operation": LIMIT5, "levels": (-1, 3)}, [[None, LIMIT5_JSON]]),
    ({"operation": LIMIT5}, [[None, LIMIT5_JSON]]),
    ({"type": "sort", "by": "amount"}, [[None, {"Sort": [key(col("amount"), nulls_last=True)]}]]),
    ({"type": "SORT", "by": ["a", {"column": "b", "order": "desc"}]},
     [[None, {"Sort": [key(col("a"), nulls_last=True), key(col("b"), descending=True)]}]]),
    ({"type": "Limit"}, [[None, {"Limit": {"offset": None, "limit": None}}]]),
    ({"type": "limit", "offset": -5, "limit": 10}, [[None, {"Limit": {"offset": -5, "limit": 10}}]]),
    ({"type": "filter", "condition": vn.col("a") > vn.lit_int(1)},
     [[None, {"Filter": {"Greater": [col("a"), lit_int(1)]}}]]),
    ({"type": "Filter", "condition": vn.col("flag")},
     [[None, {"Filter": {"Equals": [col("flag"), {"Value": {"Bool": True}}, False]}}]]),
    ([], []),
    ([LIMIT5, ((2, 3), {"type": "sort", "by": []})],
     [[None, LIMIT5_JSON], [{"start": 2, "end": 3}, {"Sort": []}]]),
]


@pytest.mark.parametrize("value,expected", LEVEL_OPERATIONS)
def test_level_operations(value, expected):
    assert operations(value) == expected


OPERATION_MESSAGE = "Expected level operation dict with 'type' key (sort/filter/limit)"

# level_operations, exception class, exact message (None: the interpreter's)
LEVEL_OPERATION_ERRORS = [
    (([0, 2], LIMIT5), TypeError, OPERATION_MESSAGE),
    (((0, 2, 4), LIMIT5), TypeError, OPERATION_MESSAGE),
    ({"levels": (0, 1)}, TypeError, OPERATION_MESSAGE),
    ([["type", "sort"]], TypeError, OPERATION_MESSAGE),
    ({"type": 3}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"type": "top"}, ValueError, "Unknown level operation type: top"),
    ({"type": "Top"}, ValueError, "Unknown level operation type: Top"),
    ({"type": "sort"}, TypeError, "Missing 'by' key for sort operation"),
    ({"type": "filter"}, TypeError, "Missing 'condition' key for filter operation"),
    ({"type": "filter", "condition": vn.col("a").gt_condition(vn.lit_int(1))}, TypeError, "'Condition' object cannot be converted to 'Expression'"),
    ({"type": "limit", "limit": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"type": "limit", "limit": None}, TypeError, None),
    ({"type": "sort", "by": [1]}, TypeError, SORT_KEY_MESSAGE),
    ([LIMIT5, {"type": "nope"}], ValueError, "Unknown level operation type: nope"),
]


@pytest.mark.parametrize("value,error,message", LEVEL_OPERATION_ERRORS)
def test_level_operation_errors(value, error, message):
    with pytest.raises(error) as info:
        operations(value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


def test_operation_that_disappears_after_the_membership_test():
    class Vanishing(dict):
        def __contains__(self, key):
            return key == "operation"

    with pytest.raises(TypeError, match="^Missing 'operation' key$"):
        operations(Vanishing(type="limit"))

import pytest

import _voram_native as vn
from table_testing import (
    EVERY_OPERATION_STEPS,
    col,
    condition,
    every_operation,
    indented,
    lit_int,
    normalise,
    plan,
    select,
    sql,
    sql_node,
    table_node,
)


def base():
    return vn.TableBuilder([sql("a"), sql("b")])


def test_one_sql_column_plan_text():
    text = normalise(vn.TableBuilder([sql("amount", projection="SUM(x)")]).build_json())
    assert text == """[
  {
    "name": "amount",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SUM(x)",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": "amount"
    }
  },
  {
    "name": "tbl_from_source_nodes_@G1",
    "spec": {
      "type": "Table",
      "value_nodes": [
        "amount"
      ],
      "table_operations": [
        {
          "Select": [
            [
              "amount",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ]
          ]
        }
      ]
    }
  }
]"""


def test_constructor_forms():
    empty = vn.TableBuilder([])
    assert plan(empty) == [table_node("tbl_from_source_nodes_@G1", [], [{"Select": []}])]
    assert empty.current_table_name().startswith("tbl_from_source_nodes_@")
    assert plan(vn.TableBuilder((sql("a"), sql("b")))) == plan(base())
    # an HTTP column is named by its holder and read through its own column name
    http = vn.http_column("p", "Int", "prices", {"q": 1})
    assert plan(vn.TableBuilder([http]))[1] == table_node("tbl_from_source_nodes_@G1", ["p"], [select("p")])
    # two alike columns of one name: two entries and mappings, one node (two that differ are refused
    # by the build, test_table_names.py)
    twice = vn.TableBuilder([sql("a"), sql("a")])
    assert twice.list_current_columns() == ["a", "a"]
    assert plan(twice) == [sql_node("a"), table_node("tbl_from_source_nodes_@G1", ["a", "a"], [select("a", "a")])]


def test_constructor_copies_the_source_nodes():
    node = sql("a")
    builder = vn.TableBuilder([node])
    assert node.to_dict() == sql("a").to_dict()
    # a rebuilt SQL node is named by its holder, whatever column name its spec held
    again = vn.SourceNode.SqlNode(node._0)
    assert plan(vn.TableBuilder([again])) == plan(builder)


def test_in_place_operations_plan():
    t = base()
    assert all(r is t for r in every_operation(t))
    ops = [select("a", "b"), *EVERY_OPERATION_STEPS]
    expected = [sql_node("a"), sql_node("b"), table_node("tbl_from_source_nodes_@G1", ["a", "b"], ops)]
    assert normalise(t.build_json()) == indented(expected)


def test_drop_of_one_name_or_a_list_appends_the_same_step():
    one, listed = base().drop("a"), base().drop(["a"])
    assert plan(one)[-1]["spec"] == plan(listed)[-1]["spec"]
    assert base().drop("missing").list_current_columns() == ["a", "b"]


def test_join_plan():
    left = base()
    right = vn.TableBuilder([sql("c", view="other"), sql("d", view="other")])
    right_before = right.build_json()
    assert left.join(right, vn.JoinMode.Inner, [(vn.col("a"), vn.col("c"))], "_r") is left
    assert right.build_json() == right_before
    join = "join_tbl_from_source_nodes_@G1_tbl_from_source_nodes_@G2@G3"
    expected = [
        sql_node("a"),
        sql_node("b"),
        table_node("tbl_from_source_nodes_@G1", ["a", "b"], [select("a", "b")]),
        sql_node("c", view="other"),
        sql_node("d", view="other"),
        table_node("tbl_from_source_nodes_@G2", ["c", "d"], [select("c", "d")]),
        {"name": join, "spec": {
            "type": "Join", "left": "tbl_from_source_nodes_@G1", "right": "tbl_from_source_nodes_@G2",
            "join_mode": "Inner", "join_on": [[col("a"), col("c")]], "suffix": "_r",
            "left_branch_name": None, "right_branch_name": None}},
        table_node(join + "_table@G4", [[join, c] for c in "abcd"], []),
    ]
    assert normalise(left.build_json()) == indented(expected)


def test_join_without_suffix_uses_the_default():
    left = base()
    left.join(vn.TableBuilder([sql("a")]), "Left", [], None)
    assert plan(left)[-2]["spec"]["suffix"] == "_right"
    assert plan(left)[-2]["spec"]["join_on"] == []


def test_with_columns_from_plan():
    left = base()
    right = vn.TableBuilder([sql("c", view="other"), sql("d", view="other")])
    right_before = right.build_json()
    total = vn.right_col("d")
    assert left.with_columns_from(right, [("b", total)], "Left", [(vn.col("a"), vn.col("c"))]) is left
    assert right.build_json() == right_before
    assert left.list_current_columns() == ["a", "b"]
    join = "join_tbl_from_source_nodes_@G1_tbl_from_source_nodes_@G2@G3"
    table = join + "_table@G4"
    last = plan(left)[-1]
    assert last == table_node(table, [[join, c] for c in "abcd"], [
        {"WithColumns": [["b", {"Value": {"Node": [table, "d"]}}]]},
        select("a", "b"),
    ])
    assert plan(left)[-2]["spec"]["join_mode"] == "Left"


def test_group_by_plan():
    t = vn.TableBuilder([sql("k", data_type="String"), sql("v")])
    assert t.group_by("k", [("v", "SUM"), ("v", "Average"), ("k", "unique"), ("v", "Median")]) is t
    source = "tbl_from_source_nodes_@G2"
    expected = [
        sql_node("k", data_type="String"),
        sql_node("v"),
        {"name": "group_by@G1", "spec": {
            "type": "GroupBy",
            "attributes": [[source, "k"]],
            "value_nodes": [{"Sum": [source, "v"]}, {"Avg": [source, "v"]}, {"Unique": [source, "k"]},
                            {"Median": [source, "v"]}],
            "filter": "True"}},
        table_node(source, ["k", "v"], [select("k", "v")]),
        table_node("table_@G3", [["group_by@G1", c] for c in ["k", "v", "v", "k", "v"]], []),
    ]
    assert normalise(t.build_json()) == indented(expected)
    assert t.current_table_name().startswith("table_@")


def test_list_current_columns_follows_the_operations():
    t = base()
    assert t.select_columns(["b", "a"]).list_current_columns() == ["b", "a"]
    assert t.with_column("b", vn.lit_int(1)).list_current_columns() == ["a", "b"]
    assert t.with_row_number("n").list_current_columns() == ["a", "b", "n"]


STR_VEC = "Can't extract `str` to `Vec`"
SELECT_MESSAGE = "select() expects tuples of (Expression or str, str)"
DROP_MESSAGE = "drop 'columns' parameter must be a string or list of strings"
BY_MESSAGE = "group_by 'by' parameter must be a string or list of strings"
GROUP_NAME = "Unknown aggregation type: '{}'. Must be one of: sum, avg, median, unique"


def other():
    return vn.TableBuilder([sql("c", view="other")])


# an operation on a builder t, exception class, exact message (None: the interpreter's own)
OPERATION_ERRORS = [
    (lambda t: t.select_columns("a"), TypeError, f"argument 'columns': {STR_VEC}"),
    (lambda t: t.select_columns(["a", 1]), TypeError, "argument 'columns': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.drop(["a", 1]), TypeError, DROP_MESSAGE),
    (lambda t: t.drop(1), TypeError, DROP_MESSAGE),
    (lambda t: t.group_by(1, [("v", "sum")]), TypeError, BY_MESSAGE),
    (lambda t: t.group_by(1, 2), TypeError, "argument 'aggregations': 'int' object cannot be converted to 'Sequence'"),
    (lambda t: t.group_by(1, "sum"), TypeError, f"argument 'aggregations': {STR_VEC}"),
    (lambda t: t.group_by("k", [("v", "count")]), ValueError, GROUP_NAME.format("count")),
    (lambda t: t.group_by("k", [("v", "Count")]), ValueError, GROUP_NAME.format("Count")),
    (lambda t: t.group_by("k", [("v", "sum"), ("v", 1)]), TypeError,
     "argument 'aggregations': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.select([("a", "x"), (5, "y")]), TypeError, SELECT_MESSAGE),
    (lambda t: t.select((vn.col("a"), "x")), TypeError,
     "argument 'selections': 'Expression' object cannot be converted to 'PyTuple'"),
    (lambda t: t.select("a"), TypeError, f"argument 'selections': {STR_VEC}"),
    (lambda t: t.select({"a": "x"}), TypeError, "argument 'selections': 'dict' object cannot be converted to 'Sequence'"),
    (lambda t: t.select([("a", "x", "y")]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (lambda t: t.select([(5, 6)]), TypeError, "argument 'selections': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.limit("1"), TypeError, "argument 'limit': 'str' object cannot be interpreted as an integer"),
    (lambda t: t.limit(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda t: t.limit(4294967296), OverflowError, "out of range integral type conversion attempted"),
    (lambda t: t.offset(9223372036854775808), OverflowError, None),
    (lambda t: t.offset_limit(1, -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda t: t.with_row_number("n", -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda t: t.with_row_number("n", 1.5), TypeError, "argument 'offset': 'float' object cannot be interpreted as an integer"),
    (lambda t: t.with_row_number(1), TypeError, "argument 'column_name': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.filter(vn.col("a").eq_condition(vn.lit_int(1))), TypeError,
     "argument 'expr': 'Condition' object cannot be converted to 'Expression'"),
    (lambda t: t.filter("a"), TypeError, "argument 'expr': 'str' object cannot be converted to 'Expression'"),
    (lambda t: t.with_column("c", 1), TypeError, "argument 'expression': 'int' object cannot be converted to 'Expression'"),
    (lambda t: t.rename("a", None), TypeError, "argument 'new_name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda t: t.rename_multiple([["a", "b"]]), TypeError,
     "argument 'rename_tuples': 'list' object cannot be converted to 'PyTuple'"),
    (lambda t: t.sort(5), TypeError,
     "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"),
    (lambda t: t.join(1, "Left", [], None), TypeError, "argument 'right_table': 'int' object cannot be converted to 'TableBuilder'"),
    (lambda t: t.join(t, "Left", [], None), RuntimeError, "Already mutably borrowed"),
    (lambda t: t.join(other(), "inner", [], None), ValueError, "Unknown join mode"),
    (lambda t: t.join(other(), "Outer", [], None), ValueError, "Unknown join mode"),
    (lambda t: t.join(other(), 1, [], None), ValueError, "Invalid join mode"),
    (lambda t: t.join(other(), "Left", [("a", "c")], None), TypeError,
     "argument 'join_on': 'str' object cannot be converted to 'Expression'"),
    (lambda t: t.join(other(), "Left", "ac", None), TypeError, f"argument 'join_on': {STR_VEC}"),
    (lambda t: t.join(other(), "Left", [], 1), TypeError, "argument 'suffix': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.join(other(), "Left", []), TypeError, "TableBuilder.join() missing 1 required positional argument: 'suffix'"),
    (lambda t: t.with_columns_from(t, [], "Left", []), RuntimeError, "Already mutably borrowed"),
    (lambda t: t.with_columns_from(other(), "c", "Left", []), TypeError, f"argument 'columns': {STR_VEC}"),
    (lambda t: t.with_columns_from(other(), [("c", "x")], "Left", []), TypeError,
     "argument 'columns': 'str' object cannot be converted to 'Expression'"),
    (lambda t: t.with_columns_from(vn.SourceNode, [], "Left", []), TypeError,
     "argument 'other': 'type' object cannot be converted to 'TableBuilder'"),
]


@pytest.mark.parametrize("operation,error,message", OPERATION_ERRORS)
def test_refused_operations_change_nothing(operation, error, message):
    t = base()
    before = t.build_json()
    with pytest.raises(error) as info:
        operation(t)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert t.build_json() == before
    assert t.limit(1) is t


# constructor argument, exact TypeError text
CONSTRUCTOR_ERRORS = [
    ("ab", f"argument 'source_nodes': {STR_VEC}"),
    (iter([]), "argument 'source_nodes': 'list_iterator' object cannot be converted to 'Sequence'"),
    ({"a": 1}, "argument 'source_nodes': 'dict' object cannot be converted to 'Sequence'"),
    ([1], "argument 'source_nodes': 'int' object cannot be converted to 'SourceNode'"),
    ([sql("a"), "b"], "argument 'source_nodes': 'str' object cannot be converted to 'SourceNode'"),
]


@pytest.mark.parametrize("value,message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(value, message):
    with pytest.raises(TypeError) as info:
        vn.TableBuilder(value)
    assert str(info.value) == message


def test_constructor_iteration_errors_pass():
    class Failing:
        def __len__(self):
            raise ValueError("no length")

        def __getitem__(self, i):
            if i == 0:
                return sql("a")
            raise KeyError("broken")

    with pytest.raises(KeyError):
        vn.TableBuilder(Failing())


class Index:
    def __init__(self, value, during=None):
        self.value, self.during = value, during

    def __index__(self):
        if self.during is not None:
            self.during()
        return self.value


def test_a_builder_in_use_refuses_other_uses():
    t = base()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        t.limit(Index(1, during=t.current_table_name))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        t.limit(Index(1, during=lambda: t.limit(2)))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        t.offset(Index(1, during=lambda: vn.TableBuilder.union([t])))
    o = other()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        o.limit(Index(1, during=lambda: t.join(o, "Left", [], None)))
    assert plan(t) == plan(base())
    assert t.limit(Index(3)) is t

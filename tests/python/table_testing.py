"""Helpers of the table-pipeline tests: plan values written as their JSON form, and plan texts
with their generated names normalised."""

import json
import re


import _voram_native as vn


def col(name):
    """The JSON form of a column of the current table."""
    return {"Value": {"Node": name}}


def lit_int(value):
    return {"Value": {"Int": value}}


def lit_bool(value):
    return {"Value": {"Bool": value}}


def condition(name, *operands):
    """The JSON form of an expression holding a condition, e.g. condition("Greater", a, b)."""
    return {"Condition": {name: list(operands)}}


def sql(name, view="sales", data_type="Float", projection=None):
    return vn.sql_column(name, data_type, view, projection if projection is not None else name)


_GENERATED = re.compile(r"@[A-Za-z0-9]{7}")


def normalise(text):
    """Generated names "@" + 7 characters become @G1, @G2, ... in order of first appearance."""
    seen = {}

    def replace(match):
        return seen.setdefault(match.group(0), f"@G{len(seen) + 1}")

    return _GENERATED.sub(replace, text)


def plan(builder):
    """The builder's plan as Python values, generated names normalised."""
    return json.loads(normalise(builder.build_json()))


def indented(value):
    """The indented JSON text of a plan given as Python values (the layout build_json writes)."""
    return json.dumps(value, indent=2, ensure_ascii=False)


# JSON forms of plan nodes, for the golden plans.


def sql_node(name, view="sales", data_type="Float", projection=None):
    return {
        "name": name,
        "spec": {
            "type": "SqlValueNode",
            "sql_projection": projection if projection is not None else name,
            "data_view_name": view,
            "data_type": data_type,
            "column_name": name,
        },
    }


def table_node(name, value_nodes, operations):
    return {"name": name, "spec": {"type": "Table", "value_nodes": value_nodes, "table_operations": operations}}


def select(*names):
    """A Select keeping each named column under its own name."""
    return {"Select": [[n, col(n)] for n in names]}


# Every in-place table operation once, over a pipeline with the columns a and b, and the steps it
# appends (for TableBuilder and the branch builders alike).


def every_operation(b):
    """Applies the operations to b and returns what each call returned."""
    return [
        b.filter(vn.col("a") > vn.lit_int(1)),
        b.filter(vn.col("flag")),
        b.sort(["a", {"column": "b", "order": "desc", "nulls_last": True}]),
        b.sort([]),
        b.limit(0),
        b.offset(-5),
        b.offset_limit(10, 5),
        b.with_column("c", vn.lit_int(7)),
        b.with_row_number("rn"),
        b.with_row_number("rn1", offset=1),
        b.drop("rn"),
        b.drop(("rn1", "missing")),
        b.rename("a", "x"),
        b.rename_multiple([("b", "y"), ("b", "z"), ("nope", "w")]),
        b.select_columns(["c", "x"]),
        b.select([("x", "x2"), (vn.col("c"), "c2")]),
        b.select(()),
    ]


EVERY_OPERATION_STEPS = [
    {"Filter": {"Greater": [col("a"), lit_int(1)]}},
    {"Filter": {"Equals": [col("flag"), lit_bool(True), False]}},
    {"Sort": [
        {"by": col("a"), "descending": False, "nulls_last": True},
        {"by": col("b"), "descending": True, "nulls_last": True},
    ]},
    {"Sort": []},
    {"Limit": {"offset": None, "limit": 0}},
    {"Limit": {"offset": -5, "limit": None}},
    {"Limit": {"offset": 10, "limit": 5}},
    {"WithColumns": [["c", lit_int(7)]]},
    {"WithRowNumber": ["rn", None]},
    {"WithRowNumber": ["rn1", 1]},
    select("a", "b", "c", "rn1"),
    select("a", "b", "c"),
    {"Select": [["x", col("a")], ["b", col("b")], ["c", col("c")]]},
    {"Select": [["x", col("x")], ["z", col("b")], ["c", col("c")]]},
    select("c", "x"),
    {"Select": [["x2", col("x")], ["c2", col("c")]]},
    {"Select": []},
]


class UnionOnRead:
    """A sort key whose `column` attribute runs `context.union()` when read, that is while the
    `sort` reading it holds its builder; what the union raised is kept in `errors`."""

    def __init__(self, context):
        self.context = context
        self.errors = []

    @property
    def column(self):
        try:
            self.context.union()
        except RuntimeError as e:
            self.errors.append(str(e))
        return "a"


def assert_union_refused_while_parent_in_use(parent, context):
    """A context's union run while its parent builder is held by a call (the parent's own `sort`,
    reading a key) raises RuntimeError "Already borrowed" and changes nothing: a later union
    hands the context's branches back to the parent."""
    key = UnionOnRead(context)
    assert parent.sort(key) is parent
    # (the sort reads the attribute twice: once to find it, once for its value)
    assert key.errors == ["Already borrowed", "Already borrowed"]
    assert context.union() is parent

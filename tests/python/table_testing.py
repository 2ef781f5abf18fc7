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

"""Shorthands for the JSON form of plan expressions in the expression tests."""
import json

import _voram_native as vn


def plan(obj):
    """The plan value of an Expression or Condition object, as parsed JSON."""
    return json.loads(vn._testing_expression_json(obj))


def node(column, table=None):
    ref = column if table is None else [table, column]
    return {"Value": {"Node": ref}}


def lit(kind, value):
    return {"Value": {kind: value}}


def held(condition):
    return {"Condition": condition}


def equals(a, b):
    return {"Equals": [a, b, False]}


TRUE = lit("Bool", True)
A, B = node("a"), node("b")

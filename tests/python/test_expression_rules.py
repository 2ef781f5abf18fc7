import datetime

import pytest

import _voram_native as vn
from expression_json import A, B, TRUE, equals, lit, plan

a, b = vn.col("a"), vn.col("b")


def rule(condition, on_match):
    return {"condition": condition, "on_match": on_match, "priority": None}


def rule_set(rules, default):
    return {"RuleSet": {"rules": rules, "default": default}}


def chain(condition, value=1, default=0):
    """The plan of when_condition(condition).then(value).otherwise(default)."""
    return plan(vn.when_condition(condition).then(value).otherwise(default))


@pytest.mark.parametrize(
    "condition,expected",
    [
        (a, equals(A, TRUE)),
        (a == vn.lit_int(1), equals(A, lit("Int", 1))),
        (a.eq_condition(vn.lit_int(1)), equals(A, lit("Int", 1))),
        (a.gt_condition(b), {"Greater": [A, B]}),
        (a.is_null_condition(), {"IsEmpty": A}),
        (a.is_null(), {"IsEmpty": A}),
        ((a > b) & ~b, {"And": [{"Greater": [A, B]}, {"Not": equals(B, TRUE)}]}),
        (a.sum(), equals({"AggExpression": {"Sum": A}}, TRUE)),
    ],
)
def test_condition_argument(condition, expected):
    assert chain(condition) == rule_set([rule(expected, lit("Int", 1))], lit("Int", 0))
    # `when` of ThenBuilder reads its condition by the same rule.
    chained = plan(vn.when_condition(b).then(0).when(condition).then(1).otherwise(0))
    assert chained["RuleSet"]["rules"][1] == rule(expected, lit("Int", 1))


@pytest.mark.parametrize("condition", ["a", 1, True, None, [a], vn.NodeMetadata()], ids=repr)
def test_condition_argument_refused(condition):
    message = "^when\\(\\) requires a Condition or boolean Expression$"
    with pytest.raises(TypeError, match=message):
        vn.when_condition(condition)
    with pytest.raises(TypeError, match=message):
        vn.when_condition(a).then(1).when(condition)


@pytest.mark.parametrize(
    "value,expected",
    [
        (True, lit("Bool", True)),
        (False, lit("Bool", False)),
        (1, lit("Int", 1)),
        (-1, lit("Int", -1)),
        (1.0, lit("Dec", 1.0)),
        (2**63, lit("Dec", float(2**63))),
        (-(2**63), lit("Int", -(2**63))),
        ("x", lit("String", "x")),
        ("", lit("String", "")),
        (vn.lit_int(5), lit("Int", 5)),
        (a + b, {"BinaryExpression": {"operator": "Add", "left": A, "right": B}}),
    ],
)
def test_rule_values(value, expected):
    made = plan(vn.when_condition(a).then(value).when(b).then(value).otherwise(value))
    assert made == rule_set([rule(equals(A, TRUE), expected), rule(equals(B, TRUE), expected)], expected)


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 0.5


def test_rule_values_through_the_number_protocols():
    assert chain(a, Index(), Floaty())["RuleSet"]["default"] == lit("Dec", 0.5)
    assert chain(a, Index())["RuleSet"]["rules"][0]["on_match"] == lit("Int", 7)


REFUSED = [None, [1], datetime.date(2024, 1, 1), 10**400, "\ud800", a.eq_condition(b), vn.NodeMetadata()]


@pytest.mark.parametrize("value", REFUSED, ids=lambda v: type(v).__name__)
def test_rule_values_refused(value):
    then_message = "^then\\(\\) value must be Expression, str, int, float, or bool$"
    with pytest.raises(TypeError, match=then_message):
        vn.when_condition(a).then(value)
    with pytest.raises(TypeError, match=then_message):
        vn.when_condition(a).then(1).when(b).then(value)
    with pytest.raises(TypeError, match="^otherwise\\(\\) value must be Expression, str, int, float, or bool$"):
        vn.when_condition(a).then(1).otherwise(value)


def test_chain_keeps_rules_in_call_order():
    made = vn.when_condition(a > b).then("A").when(a == b).then("B").when(b).then("C").otherwise("Z")
    assert type(made) is vn.Expression
    assert plan(made) == rule_set(
        [
            rule({"Greater": [A, B]}, lit("String", "A")),
            rule(equals(A, B), lit("String", "B")),
            rule(equals(B, TRUE), lit("String", "C")),
        ],
        lit("String", "Z"),
    )


def test_builders_are_never_consumed():
    when = vn.when_condition(a)
    then = when.then(1)
    first, second = then.otherwise(0), then.otherwise(0)
    assert first is not second and plan(first) == plan(second)
    chained = then.when(b)
    assert type(chained) is vn.ChainedWhenBuilder
    longer = chained.then(2)
    chained.then(3)
    one_rule = rule_set([rule(equals(A, TRUE), lit("Int", 1))], lit("Int", 0))
    assert plan(then.otherwise(0)) == one_rule
    assert plan(longer.otherwise(0))["RuleSet"]["rules"][1] == rule(equals(B, TRUE), lit("Int", 2))
    assert plan(when.then(9).otherwise(0))["RuleSet"]["rules"] == [rule(equals(A, TRUE), lit("Int", 9))]
    # A refused argument leaves no trace.
    with pytest.raises(TypeError):
        then.otherwise(None)
    assert plan(then.otherwise(0)) == one_rule


def test_otherwise_nests_a_rule_set_as_the_default():
    inner = vn.when_condition(b).then(1).otherwise(2)
    outer = plan(vn.when_condition(a).then(0).otherwise(inner))
    assert outer["RuleSet"]["default"] == plan(inner)


def test_states_and_their_methods():
    when = vn.when_condition(a)
    then = when.then(1)
    chained = then.when(b)
    assert (type(when), type(then), type(chained)) == (vn.WhenBuilder, vn.ThenBuilder, vn.ChainedWhenBuilder)
    for obj, missing in ((when, "otherwise"), (when, "when"), (then, "then"), (chained, "otherwise")):
        with pytest.raises(AttributeError):
            getattr(obj, missing)
    for cls in (vn.Condition, vn.WhenBuilder, vn.ThenBuilder, vn.ChainedWhenBuilder):
        with pytest.raises(TypeError):
            cls()


def test_value_by_keyword_and_binding_errors():
    assert chain(condition=a, value=1, default=0) == chain(a)
    assert plan(vn.when_condition(condition=a).then(value=1).when(condition=b).then(value=2).otherwise(value=0))
    with pytest.raises(TypeError) as info:
        vn.when_condition(a).then()
    assert str(info.value) == "WhenBuilder.then() missing 1 required positional argument: 'value'"
    with pytest.raises(TypeError) as info:
        vn.when_condition(a).then(1).when(cond=b)
    assert str(info.value) == "ThenBuilder.when() got an unexpected keyword argument 'cond'"
    with pytest.raises(TypeError) as info:
        vn.when_condition(a).then(1).when(b).then(1, 2)
    assert str(info.value) == "ChainedWhenBuilder.then() takes 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        vn.when_condition()
    assert str(info.value) == "when_condition() missing 1 required positional argument: 'condition'"


def test_docstrings_and_signatures():
    for method, signature, doc in (
        (vn.WhenBuilder.then, "($self, value)",
         "Specifies the value to return when the condition is true\nAccepts Expression, str, int, float, or bool"),
        (vn.ThenBuilder.when, "($self, condition)", "Adds another conditional clause to the chain"),
        (vn.ThenBuilder.otherwise, "($self, value)",
         "Sets a default value and constructs the finished rule set\nAccepts Expression, str, int, float, or bool"),
        (vn.ChainedWhenBuilder.then, "($self, value)",
         "Specifies the value to return when the current condition is true\nAccepts Expression, str, int, float, or bool"),
    ):
        assert method.__text_signature__ == signature
        assert method.__doc__ == doc
    assert vn.Condition.__doc__ == "Python wrapper for Condition"
    assert vn.ThenBuilder.__doc__ == "Builder that allows chaining more `when` clauses or finishing with `otherwise`"
    assert vn.when_condition.__doc__.startswith(
        "Creates a new conditional expression builder starting with a `when` clause\n"
    )
    assert "otherwise" in vn.when_condition.__doc__


def test_when_condition_docstring_example_runs():
    doc = vn.when_condition.__doc__
    assert "# Examples\n```python\n" in doc
    example = doc.split("```python\n")[1].split("```")[0]
    scope = {"when_condition": vn.when_condition, "col": vn.col, "lit_int": vn.lit_int}
    exec(example, scope)
    rules = plan(scope["grade"])["RuleSet"]["rules"]
    assert [r["on_match"] for r in rules] == [lit("String", "A"), lit("String", "B")]

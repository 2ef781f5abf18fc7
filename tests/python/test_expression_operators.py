import operator

import pytest

import _voram_native as vn
from expression_json import A, B, TRUE, equals, held, lit, plan

a, b, c = vn.col("a"), vn.col("b"), vn.col("c")
C = {"Value": {"Node": "c"}}


def binary(op, left, right):
    return {"BinaryExpression": {"operator": op, "left": left, "right": right}}


OPERATORS = [
    (lambda: a + b, binary("Add", A, B)),
    (lambda: a - b, binary("Subtract", A, B)),
    (lambda: b - a, binary("Subtract", B, A)),
    (lambda: a * b, binary("Multiply", A, B)),
    (lambda: a / b, binary("Divide", A, B)),
    (lambda: a + vn.lit_int(1), binary("Add", A, lit("Int", 1))),
    (lambda: (a + vn.lit_int(1)) * b, binary("Multiply", binary("Add", A, lit("Int", 1)), B)),
    (lambda: a < b, held({"Less": [A, B]})),
    (lambda: a <= b, held({"LessOrEqual": [A, B]})),
    (lambda: a == b, held(equals(A, B))),
    (lambda: a != b, held({"Not": equals(A, B)})),
    (lambda: a > b, held({"Greater": [A, B]})),
    (lambda: a >= b, held({"GreaterOrEqual": [A, B]})),
    # Operands keep their sides: b < a is Less(b, a), not Greater(a, b).
    (lambda: b < a, held({"Less": [B, A]})),
    (lambda: a & b, held({"And": [equals(A, TRUE), equals(B, TRUE)]})),
    (lambda: a | b, held({"Or": [equals(A, TRUE), equals(B, TRUE)]})),
    (lambda: (a > b) & (b < c), held({"And": [{"Greater": [A, B]}, {"Less": [B, C]}]})),
    (lambda: (a == b) | c, held({"Or": [equals(A, B), equals(C, TRUE)]})),
    (lambda: a & b & c, held({"And": [{"And": [equals(A, TRUE), equals(B, TRUE)]}, equals(C, TRUE)]})),
    (lambda: ~a, held({"Not": equals(A, TRUE)})),
    (lambda: ~~a, held({"Not": {"Not": equals(A, TRUE)}})),
    (lambda: ~(a < b), held({"Not": {"Less": [A, B]}})),
    # Only the outermost variant counts: a condition inside a coalesce is compared with true.
    (lambda: (a < b).coalesce(c) & c, held({"And": [equals({"Coalesce": [held({"Less": [A, B]}), C]}, TRUE), equals(C, TRUE)]})),
]


@pytest.mark.parametrize("call,expected", OPERATORS)
def test_operator_builds_its_plan_value(call, expected):
    result = call()
    assert type(result) is vn.Expression
    assert plan(result) == expected
    assert (plan(a), plan(b), plan(c)) == (A, B, C)


FOREIGN = [1, 1.5, "a", None, True, [a], vn.NodeMetadata(), a.eq_condition(b)]


@pytest.mark.parametrize("other", FOREIGN, ids=lambda o: type(o).__name__)
@pytest.mark.parametrize(
    "op", [operator.add, operator.sub, operator.mul, operator.truediv, operator.and_, operator.or_,
           operator.lt, operator.le, operator.gt, operator.ge],
    ids=lambda f: f.__name__,
)
def test_foreign_operand_on_either_side_raises_type_error(op, other):
    with pytest.raises(TypeError):
        op(a, other)
    with pytest.raises(TypeError):
        op(other, a)


@pytest.mark.parametrize("other", FOREIGN, ids=lambda o: type(o).__name__)
def test_equality_with_a_foreign_operand_compares_identities(other):
    assert (a == other) is False and (other == a) is False
    assert (a != other) is True and (other != a) is True


def test_slots_answer_not_implemented_for_foreign_operands():
    for name in ("__add__", "__sub__", "__mul__", "__truediv__", "__and__", "__or__", "__radd__", "__lt__", "__eq__", "__ne__"):
        assert getattr(a, name)(1) is NotImplemented, name


def test_comparison_results_are_expressions_and_always_true():
    result = a == b
    assert type(result) is vn.Expression
    assert bool(result) is True and bool(a != a) is True
    # Membership goes through ==, whose result is a true object.
    assert b in [vn.col("z")]


def test_no_other_operators():
    for call in (lambda: -a, lambda: +a, lambda: abs(a), lambda: a // b, lambda: a % b, lambda: a ** b):
        with pytest.raises(TypeError):
            call()


def test_expressions_are_unhashable():
    assert vn.Expression.__hash__ is None
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}


def test_augmented_assignment_rebinds_without_changing_the_old_object():
    total = vn.col("a")
    before = total
    total += b
    assert total is not before
    assert plan(before) == A
    assert plan(total) == binary("Add", A, B)


def test_invert_of_a_foreign_receiver_is_refused():
    with pytest.raises(TypeError):
        vn.Expression.__invert__(1)

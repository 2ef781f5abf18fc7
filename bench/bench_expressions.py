"""Expressions and rule chains built per second, beside an equivalent pure-Python object tree.

The Python peer offers the same surface (col, lit_int, the operators with NotImplemented for
foreign operands, when_condition / then / when / otherwise with the same value rules) and builds
immutable nodes of __slots__ classes. It shares operands where the native classes copy them, as
their objects never change; so the native side pays for a deep copy at every step. Each figure
is measured in the same run as its peer; the ratio is native speed over Python speed (above 1:
the native classes are faster).
"""

import timeit

import _voram_native as vn


class Expr:
    __slots__ = ("kind", "parts")

    def __init__(self, kind, *parts):
        self.kind = kind
        self.parts = parts

    def _binary(self, other, kind):
        if not isinstance(other, Expr):
            return NotImplemented
        return Expr(kind, self, other)

    def __add__(self, other):
        return self._binary(other, "Add")

    def __sub__(self, other):
        return self._binary(other, "Subtract")

    def __mul__(self, other):
        return self._binary(other, "Multiply")

    def __truediv__(self, other):
        return self._binary(other, "Divide")

    def __gt__(self, other):
        return self._binary(other, "Greater")

    def __lt__(self, other):
        return self._binary(other, "Less")

    def __and__(self, other):
        return self._binary(other, "And")

    __hash__ = None


def col(name):
    if not isinstance(name, str):
        raise TypeError("argument 'name': not a str")
    return Expr("Node", "", name)


def lit_int(value):
    return Expr("Int", int(value))


def rule_value(value, operation):
    if isinstance(value, Expr):
        return value
    if isinstance(value, bool):
        return Expr("Bool", value)
    if isinstance(value, str):
        return Expr("String", value)
    if isinstance(value, int) and -(2**63) <= value < 2**63:
        return Expr("Int", value)
    if isinstance(value, (int, float)):
        return Expr("Dec", float(value))
    raise TypeError(f"{operation} value must be Expression, str, int, float, or bool")


def to_condition(e):
    return e if e.kind in ("Greater", "Less", "And") else Expr("Equals", e, Expr("Bool", True))


class WhenBuilder:
    __slots__ = ("pending",)

    def __init__(self, pending):
        self.pending = pending

    def then(self, value):
        return ThenBuilder(((self.pending, rule_value(value, "then()")),))


class ThenBuilder:
    __slots__ = ("rules",)

    def __init__(self, rules):
        self.rules = rules

    def when(self, condition):
        return ChainedWhenBuilder(self.rules, when_condition(condition).pending)

    def otherwise(self, value):
        return Expr("RuleSet", self.rules, rule_value(value, "otherwise()"))


class ChainedWhenBuilder:
    __slots__ = ("rules", "pending")

    def __init__(self, rules, pending):
        self.rules = rules
        self.pending = pending

    def then(self, value):
        return ThenBuilder(self.rules + ((self.pending, rule_value(value, "then()")),))


def when_condition(condition):
    if not isinstance(condition, Expr):
        raise TypeError("when() requires a Condition or boolean Expression")
    return WhenBuilder(to_condition(condition))


CHAIN = (
    "b = m.when_condition(m.col('s') > m.lit_int(90)).then('A')\n"
    "for i in range(9):\n"
    "    b = b.when(m.col('s') > m.lit_int(80 - i)).then(i)\n"
    "b.otherwise(0.5)"
)

CASES = [
    ("col", "m.col('a')", 200_000),
    ("(a+1)*b > 2", "(m.col('a') + m.lit_int(1)) * m.col('b') > m.lit_int(2)", 100_000),
    ("and of two comparisons", "(m.col('a') > m.lit_int(1)) & (m.col('b') < m.lit_int(2))", 100_000),
    ("10-rule when chain", CHAIN, 5_000),
]


class PythonModule:
    col = staticmethod(col)
    lit_int = staticmethod(lit_int)
    when_condition = staticmethod(when_condition)


def per_second(statement, module, number, repeat=7):
    best = min(timeit.repeat(statement, globals={"m": module}, number=number, repeat=repeat))
    return number / best


def main():
    print(f"{'built':<26}{'native /s':>14}{'python /s':>14}{'ratio':>8}")
    for name, statement, number in CASES:
        native = per_second(statement, vn, number)
        python = per_second(statement, PythonModule, number)
        print(f"{name:<26}{native:>14,.0f}{python:>14,.0f}{native / python:>8.2f}")


if __name__ == "__main__":
    main()

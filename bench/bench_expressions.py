"""Expressions and rule chains built from Python, beside an equivalent pure-Python object tree.

The Python peer offers the same surface (col, lit_int, the operators with NotImplemented for
foreign operands, when_condition / then / when / otherwise with the same value rules) and builds
immutable nodes of __slots__ classes that share their operands. The native classes copy their
operands' plan values, whose parts are shared until changed, so neither side copies a tree.

Each case runs in rounds; a round times the native statement and the Python one, in alternating
order from round to round. The figures are the medians over the rounds, and the ratio (native
speed over Python speed, above 1: native is faster) is given as its median with the lowest and
highest round. The deep chains (20,000 operators, each new operand added to the tree built so
far) are timed whole, releasing the tree included; goal: 0.5 s or less. timeit turns the
garbage collector off while it times, which spares the Python peer its collections.
"""

import statistics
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

DEPTH = 20_000

ADD_CHAIN = (
    "e = m.col('a')\n"
    "one = m.lit_int(1)\n"
    f"for _ in range({DEPTH}):\n"
    "    e = e + one\n"
    "del e"
)

AND_CHAIN = (
    "e = m.col('a') > m.lit_int(0)\n"
    f"for i in range({DEPTH}):\n"
    "    e = e & (m.col('b') < m.lit_int(i))\n"
    "del e"
)

# (name, statement, executions per timing, unit: "rate" per second or "time" per execution)
CASES = [
    ("col", "m.col('a')", 200_000, "rate"),
    ("(a+1)*b > 2", "(m.col('a') + m.lit_int(1)) * m.col('b') > m.lit_int(2)", 50_000, "rate"),
    ("and of two comparisons", "(m.col('a') > m.lit_int(1)) & (m.col('b') < m.lit_int(2))", 50_000, "rate"),
    ("10-rule when chain", CHAIN, 5_000, "rate"),
    (f"{DEPTH:,}-deep a + 1 + 1 ...", ADD_CHAIN, 1, "time"),
    (f"{DEPTH:,}-deep ... & (b < i)", AND_CHAIN, 1, "time"),
]

ROUNDS = 9


class PythonModule:
    col = staticmethod(col)
    lit_int = staticmethod(lit_int)
    when_condition = staticmethod(when_condition)


def measure(statement, number):
    """Seconds per execution, native and Python, of each round; the order alternates."""
    timers = [timeit.Timer(statement, globals={"m": module}) for module in (vn, PythonModule)]
    for t in timers:
        t.timeit(1)  # warm up
    native, python = [], []
    for r in range(ROUNDS):
        for t in timers if r % 2 == 0 else reversed(timers):
            (native if t is timers[0] else python).append(t.timeit(number) / number)
    return native, python


def main():
    print(f"{ROUNDS} alternating rounds per case; medians, ratio = native speed / Python speed")
    print(f"{'built':<30}{'native':>14}{'python':>14}{'ratio':>8}   ratio spread")
    for name, statement, number, unit in CASES:
        native, python = measure(statement, number)
        ratios = sorted(p / n for n, p in zip(native, python))
        if unit == "rate":
            a, b = f"{1 / statistics.median(native):,.0f} /s", f"{1 / statistics.median(python):,.0f} /s"
        else:
            a, b = f"{statistics.median(native):.3f} s", f"{statistics.median(python):.3f} s"
        print(f"{name:<30}{a:>14}{b:>14}{statistics.median(ratios):>8.2f}   {ratios[0]:.2f} .. {ratios[-1]:.2f}")


if __name__ == "__main__":
    main()

"""Calls per second of NodeMetadata beside an equivalent pure-Python class with __slots__.

Each figure is measured in the same run as its peer; the ratio is native speed over Python
speed (above 1: the native class is faster).
"""

import timeit

import _voram_native as vn


class PyNodeMetadata:
    """The same behaviour in pure Python: checked fields, the same repr."""

    __slots__ = ("_exclude_from_output", "_source")

    def __init__(self, exclude_from_output=None, source=None):
        if exclude_from_output is not None and not isinstance(exclude_from_output, bool):
            raise TypeError("argument 'exclude_from_output': not a bool")
        if source is not None and not isinstance(source, str):
            raise TypeError("argument 'source': not a str")
        self._exclude_from_output = exclude_from_output
        self._source = source

    @property
    def exclude_from_output(self):
        return self._exclude_from_output

    @exclude_from_output.setter
    def exclude_from_output(self, value):
        if value is not None and not isinstance(value, bool):
            raise TypeError("argument 'value': not a bool")
        self._exclude_from_output = value

    @property
    def source(self):
        return self._source

    @source.setter
    def source(self, value):
        if value is not None and not isinstance(value, str):
            raise TypeError("argument 'value': not a str")
        self._source = value

    def __repr__(self):
        flag = "None" if self._exclude_from_output is None else ("true" if self._exclude_from_output else "false")
        source = "None" if self._source is None else f"'{self._source}'"
        return f"NodeMetadata(exclude_from_output={flag}, source={source})"


CASES = [
    ("construct", "cls(exclude_from_output=True, source='x')"),
    ("property read", "m.source"),
    ("property write", "m.source = 'y'"),
    ("repr", "repr(m)"),
]


def calls_per_second(statement, cls, number=200_000, repeat=7):
    namespace = {"cls": cls, "m": cls(exclude_from_output=True, source="x")}
    best = min(timeit.repeat(statement, globals=namespace, number=number, repeat=repeat))
    return number / best


def main():
    assert repr(vn.NodeMetadata(True, "x")) == repr(PyNodeMetadata(True, "x"))
    print(f"{'operation':<16}{'native calls/s':>16}{'python calls/s':>16}{'ratio':>8}")
    slower = []
    for name, statement in CASES:
        native = calls_per_second(statement, vn.NodeMetadata)
        python = calls_per_second(statement, PyNodeMetadata)
        ratio = native / python
        if ratio < 1:
            slower.append(name)
        print(f"{name:<16}{native:>16,.0f}{python:>16,.0f}{ratio:>8.2f}")
    print("target (native at least as fast as Python everywhere):", "met" if not slower else f"missed: {', '.join(slower)}")


if __name__ == "__main__":
    main()

"""Python values to JSON values and back."""

import datetime
import enum
import json

import pytest

import _voram_native as vn


class Color(enum.IntEnum):
    RED = 3


class Text(str):
    pass


class Mapping(dict):
    def items(self):  # never consulted: the dict's own storage is read
        raise AssertionError("items() called")


@pytest.mark.parametrize("value, text", [
    (None, "null"),
    (True, "true"),
    (1, "1"),
    (-(2 ** 63), "-9223372036854775808"),
    (2 ** 63 - 1, "9223372036854775807"),
    (-0.0, "-0.0"),
    (1.5, "1.5"),
    ("é\n", '"é\\n"'),
    (Text("sub"), '"sub"'),
    (Color.RED, "3"),
    ([], "[]"),
    ({}, "{}"),
    ({"b": 1, "a": [None, 2.5, "x"]}, '{"b":1,"a":[null,2.5,"x"]}'),
    (Mapping(z=1), '{"z":1}'),
    (datetime.datetime(2024, 1, 2, 3, 4, 5), '"2024-01-02T03:04:05"'),
    (datetime.datetime(2024, 1, 2, 3, 4, 5, 600, tzinfo=datetime.timezone.utc), '"2024-01-02T03:04:05.000600+00:00"'),
    (datetime.date(2024, 1, 2), '"2024-01-02"'),
])
def test_to_json(value, text):
    assert vn._testing_to_json(value) == text


@pytest.mark.parametrize("value, error, message", [
    (2 ** 63, OverflowError, None),
    (float("nan"), ValueError, "Invalid float value for JSON"),
    (float("inf"), ValueError, "Invalid float value for JSON"),
    (float("-inf"), ValueError, "Invalid float value for JSON"),
    ((1, 2), TypeError, "Cannot convert Python type 'tuple' to JSON"),
    ({1}, TypeError, "Cannot convert Python type 'set' to JSON"),
    (b"x", TypeError, "Cannot convert Python type 'bytes' to JSON"),
    ({1: "a"}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ([1, {"a": [object()]}], TypeError, "Cannot convert Python type 'object' to JSON"),
])
def test_to_json_refusals(value, error, message):
    with pytest.raises(error) as info:
        vn._testing_to_json(value)
    if message:
        assert str(info.value) == message


def test_date_methods_run_and_their_failures_propagate():
    class Odd(datetime.date):
        def strftime(self, fmt):
            raise KeyError(fmt)

    class Bad(datetime.datetime):
        def isoformat(self):
            return 5

    with pytest.raises(KeyError, match="%Y-%m-%d"):
        vn._testing_to_json(Odd(2024, 1, 2))
    with pytest.raises(TypeError, match="'int' object cannot be converted to 'PyString'"):
        vn._testing_to_json(Bad(2024, 1, 2))


def test_self_containing_and_deep_values_are_refused():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        vn._testing_to_json(loop)
    deep = {}
    for _ in range(100_000):
        deep = {"a": deep}
    with pytest.raises(RecursionError):
        vn._testing_to_json(deep)


def test_from_json():
    value = vn._testing_from_json('{"z": 1, "a": [18446744073709551615, 9223372036854775807, -1, 2.5, null, '
                                  'true, "s", {}]}')
    assert list(value) == ["z", "a"]
    items = value["a"]
    assert items == [1.8446744073709552e19, 9223372036854775807, -1, 2.5, None, True, "s", {}]
    assert [type(v) for v in items[:3]] == [float, int, int]


def test_round_trip_keeps_order():
    value = {"k": [1, -2, 0.25, "x", None, False, {"y": [], "b": {}}]}
    assert vn._testing_from_json(vn._testing_to_json(value)) == value
    assert json.loads(vn._testing_to_json(value)) == value


def test_deep_values_never_overflow_the_native_stack(run_python):
    # Nesting within the recursion limit converts, beyond it RecursionError, on the main thread
    # and on a thread with a small stack alike; the converted values are written, shown and sent.
    result = run_python("""
        import sys, threading
        import _voram_native as vn

        def nested(depth):
            value = 1
            for i in range(depth):
                value = {"a": value} if i % 2 else [value]
            return value

        def exercise(depth):
            column = vn.http_column("p", "Int", "dv", {"a": nested(depth)})
            assert repr(column).startswith("HttpColumn(")
            t = vn.TableBuilder([column])
            assert t.build_json().count("[") >= depth // 2
            # the parameters are converted and the request written; no engine answers
            config = vn.VoramConfig(url="http://127.0.0.1:9", timeout_seconds=5)
            shallow = vn.TableBuilder([vn.sql_column("s", "Int", "dv", "s")]).build_json()
            for call in (lambda: t.execute({"q": nested(depth)}, config=config),
                         lambda: vn.execute_nodes(shallow, "s", {"q": nested(depth)}, config)):
                try:
                    call()
                except RuntimeError as e:
                    assert "127.0.0.1" in str(e), e
            try:
                vn.http_column("p", "Int", "dv", {"a": nested(sys.getrecursionlimit() + 10)})
            except RecursionError:
                pass
            else:
                raise AssertionError("no RecursionError")

        def on_small_stack(depth):
            errors = []
            def run():
                try:
                    exercise(depth)
                except BaseException as e:
                    errors.append(repr(e))
            threading.stack_size(512 * 1024)
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
            assert not errors, errors

        sys.setrecursionlimit(16000)
        exercise(15000)
        on_small_stack(700)
        on_small_stack(15000)
        print("ok")
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"

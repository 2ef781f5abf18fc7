"""Hostile Python input: sequences whose length lies, values nested deeper than any stack allows,
allocation failure and long chains of nested contexts. Every public call given them either
succeeds or raises an ordinary exception (a subclass of Exception), never the panic exception,
and the process never crashes (those cases run in a fresh interpreter)."""

import inspect
import sys

import pytest

import _voram_native as vn
from table_testing import normalise, sql


def ordinary(call):
    """The call's result; an exception that `except Exception` would not catch (the panic
    exception) fails the test instead of passing through."""
    try:
        return call()
    except Exception:
        raise
    except BaseException as e:
        pytest.fail(f"{type(e).__name__} escaped: {e}")


class Lying:
    """A sequence whose __len__ claims far more items than iterating it gives."""

    def __init__(self, items, length=10 ** 18):
        self.items = list(items)
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        if index < len(self.items):
            return self.items[index]
        raise IndexError(index)


def table():
    return vn.TableBuilder([sql("a"), sql("b")])


def two_branches():
    context = table().fork()
    context.add_branch().finish_branch().add_branch().finish_branch()
    return context


def plan_text(result):
    """What a call made, as comparable text."""
    if isinstance(result, vn.BreakdownBuilder):
        result = result.to_table_builder()
    elif isinstance(result, vn.UnpivotBuilder):
        result = result.into_table()
    elif isinstance(result, vn.ForkContext):
        result = result.union()
    elif isinstance(result, vn.Expression):
        result = table().with_column("e", result)
    return normalise(result.build_json())


# Every argument that takes a list: the call given a sequence, and items it accepts.
LIST_ARGUMENTS = {
    "TableBuilder source_nodes": (vn.TableBuilder, [sql("a")]),
    "select": (lambda s: table().select(s), [("a", "x")]),
    "select_columns": (lambda s: table().select_columns(s), ["a"]),
    "rename_multiple": (lambda s: table().rename_multiple(s), [("a", "x")]),
    "drop": (lambda s: table().drop(s), ["a"]),
    "join join_on": (lambda s: table().join(table(), "Inner", s, None), [(vn.col("a"), vn.col("a"))]),
    "with_columns_from columns": (lambda s: table().with_columns_from(table(), s, "Inner", []),
                                  [("c", vn.right_col("b"))]),
    "with_columns_from join_on": (lambda s: table().with_columns_from(table(), [], "Inner", s),
                                  [(vn.col("a"), vn.col("a"))]),
    "group_by by": (lambda s: table().group_by(s, []), ["a"]),
    "group_by aggregations": (lambda s: table().group_by("a", s), [("b", "sum")]),
    "breakdown grouping_keys": (lambda s: table().breakdown("B", s, []), ["a"]),
    "breakdown aggregations": (lambda s: table().breakdown("B", [], s), [("b", "sum")]),
    "union": (vn.TableBuilder.union, [table()]),
    "join_branches join_on": (lambda s: two_branches().join_branches(0, 1, "Inner", s, None),
                              [(vn.col("a"), vn.col("a"))]),
    "add_retained_columns": (lambda s: table().unpivot_builder().add_retained_columns(s), ["a"]),
    "add_column_mapping_by_type": (lambda s: table().unpivot_builder().add_column_mapping_by_type(s, "Float", "v"),
                                   ["a"]),
    "over partition_by": (lambda s: vn.col("a").over(s), [vn.col("b")]),
    "over order_by": (lambda s: vn.col("a").over(order_by=s), [vn.col("b")]),
    "coalesce": (lambda s: vn.col("a").coalesce(s), [vn.col("b")]),
}


@pytest.mark.parametrize("name", sorted(LIST_ARGUMENTS))
def test_a_sequence_length_only_hints_at_its_items(name):
    call, items = LIST_ARGUMENTS[name]
    # items are read until the sequence ends, whatever its length says
    expected = plan_text(call(list(items)))
    for claimed in (10 ** 18, 10 ** 12, 0):
        assert plan_text(ordinary(lambda: call(Lying(items, claimed)))) == expected
    # a huge sequence of the wrong items fails at its first item
    for huge in (range(10 ** 18), range(10 ** 12)):
        with pytest.raises(TypeError):
            ordinary(lambda: call(huge))


def hostile_values():
    deep = {}
    for _ in range(sys.getrecursionlimit() + 10):
        deep = {"a": deep}
    loop = []
    loop.append(loop)
    return [Lying([], 10 ** 18), Lying([deep]), range(10 ** 18), range(10 ** 12), deep, loop]


# A fresh object of every class that has methods.
RECEIVERS = {
    "Expression": lambda: vn.col("a"),
    "WhenBuilder": lambda: vn.when_condition(vn.col("a")),
    "ThenBuilder": lambda: vn.when_condition(vn.col("a")).then(vn.lit_int(1)),
    "ChainedWhenBuilder": lambda: vn.when_condition(vn.col("a")).then(vn.lit_int(1)).when(vn.col("b")),
    "TableBuilder": table,
    "SourceNode": lambda: sql("a"),
    "ForkContext": lambda: table().fork(),
    "ForkBranchBuilder": lambda: table().fork().add_branch(),
    "PartitionContext": lambda: table().partition(),
    "PartitionBranchBuilder": lambda: table().partition().branch_remaining(),
    "BreakdownBuilder": lambda: table().breakdown("B", ["a"], [("b", "sum")]),
    "UnpivotBuilder": lambda: table().unpivot_builder(),
}


def public_callables():
    """(name, maker of the callable) for every module function, class and method with
    parameters."""
    found = []
    for name in sorted(set(vn.__all__)):
        target = getattr(vn, name)
        if callable(target) and not isinstance(target, type):
            found.append((name, lambda target=target: target))
    for name in ("TableBuilder", "NodeMetadata", "VoramConfig"):
        found.append((name, lambda cls=getattr(vn, name): cls))
    found.append(("SourceNode.SqlNode", lambda: vn.SourceNode.SqlNode))
    for class_name, make in RECEIVERS.items():
        for method in vars(getattr(vn, class_name)):
            if not method.startswith("_") and callable(getattr(make(), method)):
                found.append((f"{class_name}.{method}", lambda make=make, method=method: getattr(make(), method)))
    return [(name, get) for name, get in found if inspect.signature(get()).parameters]


PUBLIC_CALLABLES = public_callables()


@pytest.mark.parametrize("name,get", PUBLIC_CALLABLES, ids=[name for name, _ in PUBLIC_CALLABLES])
def test_no_public_call_raises_the_panic_exception_for_hostile_values(name, get):
    for value in hostile_values():
        target = get()
        count = len(inspect.signature(target).parameters)
        try:
            ordinary(lambda: target(*[value] * count))
        except Exception:
            pass


def test_allocation_failure_is_a_memory_error_and_changes_nothing(run_python):
    # The address space is capped a little above what the process uses, at several heights, so
    # that writing the plan text runs out of memory at one step or another of build_json.
    result = run_python("""
        import hashlib, resource
        import _voram_native as vn

        t = vn.TableBuilder([vn.sql_column("a", "Int", "v", "x" * (64 << 20))])
        digest = lambda: hashlib.sha256(t.build_json().encode()).hexdigest()
        expected = digest()

        def address_space():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[0]) * resource.getpagesize()

        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        outcomes = []
        for margin in (8, 48, 96, 160, 224, 320):
            resource.setrlimit(resource.RLIMIT_AS, (address_space() + (margin << 20), hard))
            try:
                t.build_json()
                outcomes.append("ok")
            except MemoryError:
                outcomes.append("MemoryError")
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            assert digest() == expected
        print(outcomes)
    """)
    assert result.returncode == 0, result.stderr
    outcomes = eval(result.stdout)
    assert "MemoryError" in outcomes

"""ForkBranchBuilder and PartitionBranchBuilder: table operations on an open branch, the
structural operations, finish_branch, and the state error of a finished branch."""

import json
import re

import pytest

import _voram_native as vn
from table_testing import EVERY_OPERATION_STEPS, every_operation, plan, sql

FORK_FINISHED = "Fork branch builder in an invalid state, have you already called finish_branch?"
PARTITION_FINISHED = "Partition branch builder in an invalid state, have you already called finish_branch?"
STR_VEC = "Can't extract `str` to `Vec`"


def base():
    return vn.TableBuilder([sql("a"), sql("b")])


def fork_branch(t=None):
    t = t or base()
    return t, t.fork().add_branch()


def partition_branch(t=None):
    t = t or base()
    return t, t.partition().create_branch(vn.col("a") > vn.lit_int(0))


KINDS = {
    "fork": (fork_branch, vn.ForkBranchBuilder, FORK_FINISHED),
    "partition": (partition_branch, vn.PartitionBranchBuilder, PARTITION_FINISHED),
}


@pytest.fixture(params=sorted(KINDS))
def kind(request):
    return KINDS[request.param]


def branch_table_ops(t, branch):
    """Finishes the branch, unions its context and returns the steps of the branch's own table,
    after the steps the context opened it with."""
    context = branch.finish_branch()
    context.union()
    ops = plan(t)[-1]["spec"]["table_operations"]
    opening = 2 if isinstance(context, vn.PartitionContext) else 1
    return ops[opening:]


def exactly(message):
    return "^" + re.escape(message) + "$"


def test_both_classes_offer_the_table_builder_methods_in_order():
    shared = [n for n in vars(vn.TableBuilder) if not n.startswith("__")][:23]
    for cls in (vn.ForkBranchBuilder, vn.PartitionBranchBuilder):
        names = [n for n in vars(cls) if not n.startswith("__")]
        assert names == shared + ["finish_branch"]
        for name in shared:
            # the same docstring, text signature included
            assert getattr(cls, name).__doc__ == getattr(vn.TableBuilder, name).__doc__, name
            assert getattr(cls, name).__text_signature__ == getattr(vn.TableBuilder, name).__text_signature__
        assert cls.finish_branch.__text_signature__ == "($self)"
        assert cls.finish_branch.__doc__ is None
        with pytest.raises(TypeError):
            cls()
    assert vn.ForkBranchBuilder.__doc__ == "Fork branch builder with full TableOps capabilities"
    assert vn.PartitionBranchBuilder.__doc__ == "Branch builder with full TableOps capabilities"


def test_table_operations_on_a_branch(kind):
    opener, cls, _ = kind
    t, branch = opener()
    assert all(r is branch for r in every_operation(branch))
    assert branch.list_current_columns() == []
    assert branch_table_ops(t, branch) == EVERY_OPERATION_STEPS


def test_a_new_branch_reads_the_partitioned_columns(kind):
    opener, _, _ = kind
    t, branch = opener(vn.TableBuilder([sql("a"), sql("b")]).select_columns(["b", "a"]))
    assert branch.list_current_columns() == ["b", "a"]
    assert "_branch_0" in branch.current_table_name()


def test_group_by_on_a_branch(kind):
    opener, _, _ = kind
    t, branch = opener()
    assert branch.group_by("a", [("b", "SUM"), ("b", "Average")]) is branch
    assert branch.current_table_name().startswith("table_@")
    assert branch.list_current_columns() == ["a", "b"]
    group_by = next(n["spec"] for n in plan(branch.finish_branch().union()) if n["spec"]["type"] == "GroupBy")
    assert [list(agg) for agg in group_by["value_nodes"]] == [["Sum"], ["Avg"]]


def two_open_branches(opener):
    """Open branches of two different contexts, so both can be used at once."""
    _, left = opener()
    right_root, right = opener(vn.TableBuilder([sql("c", view="other"), sql("a", view="other")]))
    return left, right_root, right


def test_join_and_with_columns_from_copy_the_other_branch(kind):
    opener, _, _ = kind
    left, right_root, right = two_open_branches(opener)
    before = right.list_current_columns(), right.current_table_name()
    assert left.join(right, vn.JoinMode.Inner, [(vn.col("a"), vn.col("c"))], None) is left
    assert left.list_current_columns() == ["a", "b", "c", "a_right"]
    assert (right.list_current_columns(), right.current_table_name()) == before
    # the other branch keeps its pipeline and can be finished
    right.finish_branch().union()
    assert right_root.list_current_columns() == ["c", "a"]

    left, _, right = two_open_branches(opener)
    assert left.with_columns_from(right, [("total", vn.right_col("a"))], "Left", []) is left
    assert left.list_current_columns() == ["a", "b", "total"]
    # a new column named like a former one replaces it and stands at the end
    assert left.with_columns_from(right, [("a", vn.right_col("c"))], "Left", []) is left
    assert left.list_current_columns() == ["b", "total", "a"]


def test_join_refuses_a_finished_other_branch_with_the_receivers_state_error(kind):
    opener, cls, finished = kind
    left, _, right = two_open_branches(opener)
    right.finish_branch()
    before = left.list_current_columns()
    for call in (lambda: left.join(right, "Inner", [], None),
                 lambda: left.with_columns_from(right, [], "Inner", [])):
        with pytest.raises(RuntimeError, match=exactly(finished)):
            call()
    assert left.list_current_columns() == before


def test_join_with_itself_or_the_other_branch_class_is_refused():
    _, fork = fork_branch()
    _, part = partition_branch()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        fork.join(fork, "Inner", [], None)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        part.with_columns_from(part, [], "Inner", [])
    with pytest.raises(TypeError) as info:
        part.join(fork, "Inner", [], None)
    assert str(info.value) == "argument 'right_table': 'ForkBranchBuilder' object cannot be converted to 'PartitionBranchBuilder'"
    with pytest.raises(TypeError) as info:
        fork.with_columns_from(part, [], "Inner", [])
    assert str(info.value) == "argument 'other': 'PartitionBranchBuilder' object cannot be converted to 'ForkBranchBuilder'"
    assert fork.list_current_columns() == part.list_current_columns() == ["a", "b"]


def other_branch(like):
    """An open branch of the class of `like`, over another table."""
    opener = fork_branch if type(like) is vn.ForkBranchBuilder else partition_branch
    return opener(vn.TableBuilder([sql("c", view="other")]))[1]


# an operation on a branch b, exception class, exact message (None: the interpreter's own)
OPERATION_ERRORS = [
    (lambda b: b.drop(1), TypeError, "drop 'columns' parameter must be a string or list of strings"),
    (lambda b: b.group_by(1, [("b", "sum")]), TypeError, "group_by 'by' parameter must be a string or list of strings"),
    (lambda b: b.group_by(1, "sum"), TypeError, f"argument 'aggregations': {STR_VEC}"),
    (lambda b: b.group_by("a", [("b", "count")]), ValueError,
     "Unknown aggregation type: 'count'. Must be one of: sum, avg, median, unique"),
    (lambda b: b.select([(5, 6)]), TypeError, "argument 'selections': 'int' object cannot be converted to 'PyString'"),
    (lambda b: b.select([(5, "y"), ("a", "x")]), TypeError, "select() expects tuples of (Expression or str, str)"),
    (lambda b: b.select_columns("a"), TypeError, f"argument 'columns': {STR_VEC}"),
    (lambda b: b.limit("1"), TypeError, "argument 'limit': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.limit(4294967296), OverflowError, "out of range integral type conversion attempted"),
    (lambda b: b.offset(9223372036854775808), OverflowError, None),
    (lambda b: b.with_row_number("n", -1), OverflowError, "out of range integral type conversion attempted"),
    (lambda b: b.filter("a"), TypeError, "argument 'expr': 'str' object cannot be converted to 'Expression'"),
    (lambda b: b.with_column("c", 1), TypeError, "argument 'expression': 'int' object cannot be converted to 'Expression'"),
    (lambda b: b.rename("a", None), TypeError, "argument 'new_name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda b: b.rename_multiple([["a", "b"]]), TypeError,
     "argument 'rename_tuples': 'list' object cannot be converted to 'PyTuple'"),
    (lambda b: b.sort(5), TypeError,
     "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"),
    (lambda b: b.join(other_branch(b), "Outer", [], None), ValueError, "Unknown join mode"),
    (lambda b: b.join(other_branch(b), 1, [], None), ValueError, "Invalid join mode"),
    (lambda b: b.join(other_branch(b), "Left", [], 1), TypeError,
     "argument 'suffix': 'int' object cannot be converted to 'PyString'"),
    (lambda b: b.detach(1), TypeError, "argument 'new_table_name': 'int' object cannot be converted to 'PyString'"),
    (lambda b: b.set_table_name(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda b: b.breakdown("x", "k", []), TypeError, f"argument 'grouping_keys': {STR_VEC}"),
    (lambda b: b.breakdown("x", [], [("v", "Sum")]), ValueError, "Unknown aggregation type: Sum"),
]


@pytest.mark.parametrize("operation,error,message", OPERATION_ERRORS)
def test_refused_operations_change_nothing(operation, error, message):
    for opener in (fork_branch, partition_branch):
        t, branch = opener()
        before = branch.current_table_name(), branch.list_current_columns()
        with pytest.raises(error) as info:
            operation(branch)
        assert type(info.value) is error
        if message is not None:
            assert str(info.value) == message
        assert (branch.current_table_name(), branch.list_current_columns()) == before
        assert branch.limit(1) is branch


def test_missing_suffix_is_named_by_the_branch_class():
    _, branch = partition_branch()
    with pytest.raises(TypeError, match=exactly(
            "PartitionBranchBuilder.join() missing 1 required positional argument: 'suffix'")):
        branch.join(branch, "Left", [])


# every method that raises the class's state error once the branch is finished
STATE_ERROR_CALLS = [
    lambda b: b.filter(vn.col("a")),
    lambda b: b.sort("a"),
    lambda b: b.limit(1),
    lambda b: b.offset(1),
    lambda b: b.offset_limit(1, 1),
    lambda b: b.drop("a"),
    lambda b: b.with_column("c", vn.lit_int(1)),
    lambda b: b.with_row_number("n"),
    lambda b: b.rename("a", "x"),
    lambda b: b.rename_multiple([("a", "x")]),
    lambda b: b.select_columns(["a"]),
    lambda b: b.select([("a", "a")]),
    lambda b: b.join(other_branch(b), "Left", [], None),
    lambda b: b.with_columns_from(other_branch(b), [], "Left", []),
    lambda b: b.group_by("a", [("b", "sum")]),
    lambda b: b.breakdown("x", ["a"], [("b", "nope")]),
    lambda b: b.unpivot_builder(),
    lambda b: b.list_current_columns(),
    lambda b: b.current_table_name(),
    lambda b: b.detach("x"),
    lambda b: b.set_table_name("x"),
]


def test_a_finished_branch_refuses_everything(kind):
    opener, cls, finished = kind
    for call in STATE_ERROR_CALLS:
        _, branch = opener()
        branch.finish_branch()
        with pytest.raises(RuntimeError, match=exactly(finished)):
            call(branch)
    _, branch = opener()
    context = branch.finish_branch()
    # the fork and partition messages follow the operation, not the class
    with pytest.raises(RuntimeError, match=exactly("Fork context is in an invalid state. Inner table is missing")):
        branch.fork()
    with pytest.raises(RuntimeError, match=exactly("Partition context is in an invalid state. Inner table is missing")):
        branch.partition()
    with pytest.raises(RuntimeError, match=exactly("Branch has been finished already.")):
        branch.finish_branch()
    # argument errors come first; the branch stays finished
    with pytest.raises(TypeError, match="^argument 'limit'"):
        branch.limit("x")
    with pytest.raises(TypeError, match="^argument 'aggregations'"):
        branch.breakdown("x", [], "sum")
    with pytest.raises(RuntimeError, match=exactly(finished)):
        branch.limit(1)
    # the context kept what the first finish gave it
    assert context.union().list_current_columns() == ["a", "b"]


def test_finish_branch_returns_the_context_which_opens_the_next_branch(kind):
    opener, _, _ = kind
    t, branch = opener()
    context = branch.finish_branch()
    assert type(context) in (vn.ForkContext, vn.PartitionContext)
    again = context.add_branch() if isinstance(context, vn.ForkContext) else context.branch_remaining()
    assert "_branch_1" in again.current_table_name()
    again.finish_branch()
    assert context.union() is t


def test_finish_branch_while_its_context_is_in_use_changes_nothing():
    t = base()
    context = t.fork()
    context.add_branch().finish_branch()
    branch = context.add_branch().select_columns(["b"])
    errors = []

    class JoinKeys:
        """A join_on sequence whose reading, while join_branches holds the context, finishes
        the pending branch."""

        def __len__(self):
            return 1

        def __getitem__(self, index):
            try:
                branch.finish_branch()
            except RuntimeError as e:
                errors.append(str(e))
            raise IndexError(index)

    with pytest.raises(RuntimeError, match=exactly(
            "Fork context is in an invalid state. It must only be used after finishing pending branches")):
        context.join_branches(0, 1, "Inner", JoinKeys(), None)
    assert errors == ["Already borrowed"]
    assert branch.list_current_columns() == ["b"]
    assert branch.finish_branch() is context
    context.join_branches(0, 1, "Inner", [], None).union()
    assert t.list_current_columns() == ["a", "b", "b_right"]


def test_detach_and_set_table_name_return_the_branch(kind):
    opener, _, _ = kind
    t, branch = opener()
    former = branch.current_table_name()
    assert branch.with_column("c", vn.lit_int(1)).detach("sub") is branch
    assert branch.current_table_name() == "sub"
    assert branch.list_current_columns() == ["a", "b", "c"]
    assert branch.set_table_name("named") is branch
    assert branch.current_table_name() == "named"
    assert branch.list_current_columns() == ["a", "b", "c"]
    branch.finish_branch().union()
    # the detached table reads the former table's outputs and has no steps; nothing before it
    nodes = json.loads(t.build_json())
    assert nodes[-1] == {"name": "named", "spec": {
        "type": "Table", "value_nodes": [[former, c] for c in "abc"], "table_operations": []}}
    assert former not in [n["name"] for n in nodes]


def test_fork_of_a_branch_moves_its_pipeline_until_the_inner_union(kind):
    opener, _, _ = kind
    t, branch = opener()
    inner = branch.fork()
    assert type(inner) is vn.ForkContext
    assert branch.current_table_name().startswith("default_uninit_table@")
    assert branch.list_current_columns() == []
    branch.limit(3)  # acts on the placeholder, lost at the union
    inner.add_branch().finish_branch()
    inner.add_branch().finish_branch()
    assert inner.union() is branch
    assert branch.current_table_name().startswith("table_@")
    assert branch.list_current_columns() == ["a", "b"]
    branch.finish_branch().union()
    nodes = plan(t)
    assert not any("Limit" in op for n in nodes if n["spec"]["type"] == "Table" for op in n["spec"]["table_operations"])
    assert sum(n["spec"]["type"] == "Fork" for n in nodes) == 2


def test_finishing_a_moved_out_branch_hands_over_the_placeholder(kind):
    opener, _, _ = kind
    t, branch = opener()
    branch.fork()
    branch.finish_branch().union()
    assert t.current_table_name().startswith("default_uninit_table@")
    assert t.list_current_columns() == []


def test_breakdown_and_unpivot_leave_the_placeholder_in_the_branch(kind):
    opener, _, _ = kind
    t, branch = opener()
    result = branch.breakdown("SALES", ["a"], [("b", "sum")])
    assert type(result) is vn.BreakdownBuilder
    assert result.num_levels() == 2
    assert branch.current_table_name().startswith("default_uninit_table@")
    _, branch = opener()
    unpivot = branch.unpivot_builder()
    assert type(unpivot) is vn.UnpivotBuilder
    assert branch.list_current_columns() == []
    assert unpivot.add_retained_column("a").into_table().list_current_columns() == ["a"]
    assert branch.current_table_name().startswith("default_uninit_table@")


class Index:
    def __init__(self, during):
        self.during = during

    def __index__(self):
        self.during()
        return 1


@pytest.mark.parametrize("use,message", [
    (lambda b: b.current_table_name(), "Already mutably borrowed"),
    (lambda b: b.limit(2), "Already borrowed"),
    (lambda b: b.fork(), "Already borrowed"),
    (lambda b: b.finish_branch(), "Already borrowed"),
])
def test_a_branch_in_use_refuses_other_uses(kind, use, message):
    opener, _, _ = kind
    _, branch = opener()
    with pytest.raises(RuntimeError, match=exactly(message)):
        branch.limit(Index(lambda: use(branch)))
    assert branch.list_current_columns() == ["a", "b"]

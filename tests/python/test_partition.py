"""PartitionContext: branches by condition and for the remaining rows, the union that hands the
merged pipeline back, the pending-branch rule and nesting in branches."""

import re

import pytest

import _voram_native as vn
from table_testing import col, indented, lit_bool, lit_int, normalise, plan, select, sql, sql_node, table_node

PENDING = "Partition context is in an invalid state. It must only be used after finishing pending branches"
CANNOT_UNION = "Cannot union partitions. Do you have pending branches?"


def base():
    return vn.TableBuilder([sql("a"), sql("b")])


def exactly(message):
    return "^" + re.escape(message) + "$"


GREATER = {"Greater": [col("a"), lit_int(1)]}
FLAG = {"Equals": [col("flag"), lit_bool(True), False]}


def branch_table(index, condition_json, *more_ops, subset="partition_@G1"):
    return table_node(f"{subset}partition_branch_{index}", [[subset, "a"], [subset, "b"]],
                      [select("a", "b"), {"Filter": condition_json}, *more_ops])


def source_part(table, subset="partition_@G1"):
    """The partitioned source's nodes as the union appends them, then the Fork node."""
    return [
        sql_node("a"),
        sql_node("b"),
        table_node(table, ["a", "b"], [select("a", "b")]),
        {"name": subset, "spec": {"type": "Fork", "value_nodes": [[table, "a"], [table, "b"]]}},
    ]


def test_partition_with_a_remainder():
    t = base()
    context = t.partition()
    assert type(context) is vn.PartitionContext
    first = context.create_branch(vn.col("a") > vn.lit_int(1))
    assert type(first) is vn.PartitionBranchBuilder
    assert first.limit(3).finish_branch() is context
    # an expression holding no condition filters by its equality with true
    context.create_branch(vn.col("flag")).finish_branch()
    context.branch_remaining().finish_branch()
    assert context.union() is t
    tables = ["partition_@G1partition_branch_0", "partition_@G1partition_branch_1", "partition_@G1partition_branch_2"]
    expected = [
        branch_table(0, GREATER, {"Limit": {"offset": None, "limit": 3}}),
        branch_table(1, FLAG),
        branch_table(2, {"And": [{"Not": GREATER}, {"Not": FLAG}]}),
        {"name": "union_@G2", "spec": {"type": "Union", "inputs": tables, "columns": None}},
        *source_part("tbl_from_source_nodes_@G3"),
        table_node("table_@G4", [["union_@G2", c] for c in "ababab"], []),
    ]
    assert normalise(t.build_json()) == indented(expected)
    assert t.current_table_name().startswith("table_@")
    # the union table's references repeat; its output columns do not
    assert t.list_current_columns() == ["a", "b"]


def test_remaining_conditions():
    t = base()
    c = t.partition()
    c.create_branch(vn.col("a") > vn.lit_int(1)).finish_branch()
    c.create_branch(vn.col("flag")).finish_branch()
    c.branch_remaining().finish_branch()
    c.branch_remaining().finish_branch()
    c.union()
    filters = [n["spec"]["table_operations"][1]["Filter"] for n in plan(t)[:4]]
    remainder = {"And": [{"Not": GREATER}, {"Not": FLAG}]}
    # a second remainder also negates the first one's condition
    assert filters == [GREATER, FLAG, remainder, {"And": [{"Not": GREATER}, {"Not": FLAG}, {"Not": remainder}]}]


def test_remaining_as_the_first_branch_filters_by_an_empty_and():
    t = base()
    context = t.partition()
    context.branch_remaining().finish_branch()
    context.union()
    assert plan(t)[-1]["spec"]["table_operations"][1] == {"Filter": {"And": []}}


def test_one_branch_stays_the_current_table():
    t = base()
    context = t.partition()
    context.create_branch(vn.col("a") > vn.lit_int(1)).with_column("c", vn.lit_int(2)).finish_branch()
    context.union()
    # the source's table is named first here, the subset second
    expected = [*source_part("tbl_from_source_nodes_@G1", subset="partition_@G2"),
                branch_table(0, GREATER, {"WithColumns": [["c", lit_int(2)]]}, subset="partition_@G2")]
    assert normalise(t.build_json()) == indented(expected)
    assert re.fullmatch(r"partition_@[A-Za-z0-9]{7}partition_branch_0", t.current_table_name())


def test_union_without_branches():
    t = base()
    assert t.partition().union() is t
    nodes = plan(t)
    assert nodes[0] == {"name": "union_@G1", "spec": {"type": "Union", "inputs": [], "columns": None}}
    assert [n["spec"]["type"] for n in nodes] == ["Union", "SqlValueNode", "SqlValueNode", "Table", "Fork", "Table"]
    assert nodes[-1] == table_node("table_@G4", [], [])
    assert t.list_current_columns() == []


def test_branch_index_counts_the_finished_branches():
    context = base().partition()
    first = context.create_branch(vn.col("x"))
    first_name = first.current_table_name()
    assert re.fullmatch(r"partition_@[A-Za-z0-9]{7}partition_branch_0", first_name)
    with pytest.raises(RuntimeError, match=exactly(PENDING)):
        context.create_branch(vn.col("y"))
    first.finish_branch()
    second = context.create_branch(vn.col("y"))
    assert second.current_table_name() == first_name[:-1] + "1"


def test_a_pending_or_spent_context_refuses():
    t = base()
    context = t.partition()
    branch = context.create_branch(vn.col("a"))
    for call in (lambda: context.create_branch(vn.col("a")), context.branch_remaining):
        with pytest.raises(RuntimeError, match=exactly(PENDING)):
            call()
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()
    # an argument error comes before the pending branch
    with pytest.raises(TypeError) as info:
        context.create_branch("a")
    assert str(info.value) == "argument 'expression': 'str' object cannot be converted to 'Expression'"
    with pytest.raises(TypeError) as info:
        context.create_branch(vn.col("a").eq_condition(vn.lit_int(1)))
    assert str(info.value) == "argument 'expression': 'Condition' object cannot be converted to 'Expression'"
    branch.finish_branch()
    context.union()
    for call in (lambda: context.create_branch(vn.col("a")), context.branch_remaining):
        with pytest.raises(RuntimeError, match=exactly(PENDING)):
            call()
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()
    assert t.list_current_columns() == ["a", "b"]


def test_steps_on_the_partitioned_builder_are_lost_at_the_union():
    t = base()
    context = t.partition()
    t.limit(1)
    context.branch_remaining().finish_branch()
    context.union()
    assert not any("Limit" in op for n in plan(t) if n["spec"]["type"] == "Table" for op in n["spec"]["table_operations"])


@pytest.mark.parametrize("open_outer", [
    lambda t: t.fork().add_branch(),
    lambda t: t.partition().create_branch(vn.col("a")),
])
def test_partition_of_a_branch_is_written_back_into_the_branch(open_outer):
    t = base()
    outer_branch = open_outer(t)
    inner = outer_branch.partition()
    assert type(inner) is vn.PartitionContext
    assert outer_branch.current_table_name().startswith("default_uninit_table@")
    inner.create_branch(vn.col("b")).finish_branch()
    inner.branch_remaining().finish_branch()
    assert inner.union() is outer_branch
    assert outer_branch.current_table_name().startswith("table_@")
    outer_branch.finish_branch().union()
    assert sum(n["spec"]["type"] == "Fork" for n in plan(t)) == 2
    assert t.list_current_columns() == ["a", "b"]


@pytest.mark.parametrize("open_outer,message", [
    (lambda t: t.fork().add_branch(), "Fork branch builder in an invalid state, have you already called finish_branch?"),
    (lambda t: t.partition().create_branch(vn.col("a")), "Partition branch builder in an invalid state"),
])
def test_union_into_a_finished_branch_spends_the_context(open_outer, message):
    outer_branch = open_outer(base())
    inner = outer_branch.partition()
    inner.branch_remaining().finish_branch()
    outer_branch.finish_branch()
    with pytest.raises(RuntimeError, match=exactly(message)):
        inner.union()
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        inner.union()
    with pytest.raises(RuntimeError, match=exactly(PENDING)):
        inner.branch_remaining()


def test_class_methods_and_signatures():
    assert [n for n in vars(vn.PartitionContext) if not n.startswith("__")] == [
        "create_branch", "branch_remaining", "union"]
    assert vn.PartitionContext.create_branch.__text_signature__ == "($self, expression)"
    for name in ("create_branch", "branch_remaining", "union"):
        assert getattr(vn.PartitionContext, name).__doc__ is None
    assert vn.PartitionContext.branch_remaining.__text_signature__ == "($self)"
    assert vn.PartitionContext.union.__text_signature__ == "($self)"
    assert vn.PartitionBranchBuilder.partition.__text_signature__ == vn.TableBuilder.partition.__text_signature__
    with pytest.raises(TypeError):
        vn.PartitionContext()

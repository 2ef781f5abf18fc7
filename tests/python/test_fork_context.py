import re

import pytest

import _voram_native as vn
from engine_stub import engine  # noqa: F401  (fixture)
from table_testing import assert_union_refused_while_parent_in_use, col, indented, normalise, plan, select, sql, sql_node, table_node

PENDING = "Fork context is in an invalid state. It must only be used after finishing pending branches"
CANNOT_UNION = "Cannot union forks. Do you have pending branches?"
BRANCH_FINISHED = "Fork branch builder in an invalid state, have you already called finish_branch?"


def base():
    return vn.TableBuilder([sql("a"), sql("b")])


def exactly(message):
    return "^" + re.escape(message) + "$"


def source_part(table):
    """The forked source's nodes as the union appends them, then the Fork node."""
    return [
        sql_node("a"),
        sql_node("b"),
        table_node(table, ["a", "b"], [select("a", "b")]),
        {"name": "fork_@G1", "spec": {"type": "Fork", "value_nodes": [[table, "a"], [table, "b"]]}},
    ]


def branch_table(index, tag):
    return table_node(f"fork_@G1table_branch_{index}_@G{tag}", [["fork_@G1", "a"], ["fork_@G1", "b"]],
                      [select("a", "b")])


def test_two_branches_unioned():
    t = base()
    context = t.fork()
    first = context.add_branch()
    assert type(first) is vn.ForkBranchBuilder
    assert first.finish_branch() is context
    context.add_branch().finish_branch()
    assert context.union() is t
    union = {"name": "union_@G4", "spec": {"type": "Union", "inputs": [
        "fork_@G1table_branch_0_@G2", "fork_@G1table_branch_1_@G3"], "columns": None}}
    expected = [branch_table(0, 2), branch_table(1, 3), union] + source_part("tbl_from_source_nodes_@G5")
    # each branch's columns, re-pointed to the union node
    expected.append(table_node("table_@G6", [["union_@G4", c] for c in "abab"], []))
    assert normalise(t.build_json()) == indented(expected)
    assert t.current_table_name().startswith("table_@")


def test_union_without_branches_is_a_union_of_none():
    t = base()
    context = t.fork()
    assert context.union() is t
    nodes = plan(t)
    assert nodes[0] == {"name": "union_@G1", "spec": {"type": "Union", "inputs": [], "columns": None}}
    assert [n["spec"]["type"] for n in nodes] == ["Union", "SqlValueNode", "SqlValueNode", "Table", "Fork", "Table"]
    assert nodes[-1]["spec"]["value_nodes"] == []
    assert t.list_current_columns() == []


def test_one_branch_stays_the_current_table():
    t = base()
    context = t.fork()
    context.add_branch().finish_branch()
    context.union()
    assert t.current_table_name().startswith("fork_@")
    assert "table_branch_0_@" in t.current_table_name()
    assert t.list_current_columns() == ["a", "b"]


def assert_without_fork_builder(context):
    """A context with a pending branch, or after its union, refuses everything."""
    for call in (context.add_branch, lambda: context.join_branches(0, 1, "Left", [], None)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == PENDING
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()


def test_a_context_opens_one_branch_at_a_time():
    context = base().fork()
    branch = context.add_branch()
    assert_without_fork_builder(context)
    assert branch.finish_branch() is context
    with pytest.raises(RuntimeError, match=r"^Branch has been finished already\.$"):
        branch.finish_branch()
    # the context kept what the first finish gave it, and opens a new branch
    context.add_branch().finish_branch()
    t = context.union()
    assert [n["spec"]["type"] for n in plan(t)].count("Table") == 4
    assert t.list_current_columns() == ["a", "b"]
    assert_without_fork_builder(context)


def two_branches():
    t = base()
    context = t.fork()
    context.add_branch().finish_branch().add_branch().finish_branch()
    return t, context


def test_join_branches():
    t, context = two_branches()
    keys = [(vn.col("a"), vn.col("a"))]
    assert context.join_branches(0, 1, vn.JoinMode.Inner, keys, None) is context
    context.union()
    nodes = plan(t)
    join = next(n for n in nodes if n["spec"]["type"] == "Join")
    assert join["spec"]["left"].endswith("table_branch_0_@G2")
    assert join["spec"]["right"].endswith("table_branch_1_@G3")
    assert join["spec"]["suffix"] == "_right" and join["spec"]["join_on"] == [[col("a"), col("a")]]
    # one branch is left, so no union: the join's table is current
    assert not any(n["spec"]["type"] == "Union" for n in nodes)
    assert t.list_current_columns() == ["a", "b", "a_right", "b_right"]


def test_join_branches_in_reverse_order_keeps_the_lower_index():
    t, context = two_branches()
    context.join_branches(right_branch_index=0, left_branch_index=1, join_mode="Left", join_on=[], suffix="_x")
    context.union()
    join = next(n for n in plan(t) if n["spec"]["type"] == "Join")
    assert "table_branch_1_@" in join["spec"]["left"] and "table_branch_0_@" in join["spec"]["right"]
    assert join["spec"]["suffix"] == "_x" and join["spec"]["join_mode"] == "Left"


@pytest.mark.parametrize("left,right,error,message", [
    (0, 0, ValueError, "Cannot join branch 0 with itself"),
    (0, 7, IndexError, "Branch index 7 out of range (finished branches: 2)"),
    (2, 0, IndexError, "Branch index 2 out of range (finished branches: 2)"),
])
def test_join_branches_refuses_indices_that_join_nothing(left, right, error, message):
    t, context = two_branches()
    with pytest.raises(error) as info:
        context.join_branches(left, right, "Inner", [], None)
    assert str(info.value) == message
    # the context is usable and its branches unchanged
    context.union()
    assert sum(1 for n in plan(t) if n["spec"]["type"] == "Union") == 1


@pytest.mark.parametrize("call,error,message", [
    (lambda c: c.join_branches(0, 1, "Inner", []), TypeError,
     "ForkContext.join_branches() missing 1 required positional argument: 'suffix'"),
    (lambda c: c.join_branches(-1, 1, "Inner", [], None), OverflowError, None),
    (lambda c: c.join_branches("0", 1, "Inner", [], None), TypeError,
     "argument 'left_branch_index': 'str' object cannot be interpreted as an integer"),
    (lambda c: c.join_branches(0, 1, "inner", [], None), ValueError, "Unknown join mode"),
    (lambda c: c.join_branches(0, 1, "Inner", [("a", "a")], None), TypeError,
     "argument 'join_on': 'str' object cannot be converted to 'Expression'"),
    (lambda c: c.join_branches(0, 1, "Inner", [], 5), TypeError,
     "argument 'suffix': 'int' object cannot be converted to 'PyString'"),
])
def test_join_branches_argument_errors(call, error, message):
    t, context = two_branches()
    with pytest.raises(error) as info:
        call(context)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


def test_argument_errors_come_before_the_pending_branch():
    context = base().fork()
    context.add_branch()
    with pytest.raises(TypeError, match="^argument 'right_branch_index'"):
        context.join_branches(0, "1", "Inner", [], None)


def test_nested_fork_of_a_branch():
    t = base()
    outer = t.fork()
    branch = outer.add_branch()
    inner = branch.fork()
    assert type(inner) is vn.ForkContext
    inner.add_branch().finish_branch()
    assert inner.union() is branch
    assert branch.finish_branch() is outer
    outer.union()
    names = [n["name"] for n in plan(t)]
    # the inner fork's branch table is the outer fork's only branch, now the current table
    assert re.fullmatch(r"fork_@G\d+table_branch_0_@G\d+", names[-1])
    assert t.list_current_columns() == ["a", "b"]
    assert sum(1 for n in plan(t) if n["spec"]["type"] == "Fork") == 2


def test_union_into_a_finished_branch_is_refused():
    outer = base().fork()
    branch = outer.add_branch()
    inner = branch.fork()
    branch.finish_branch()
    with pytest.raises(RuntimeError, match=exactly(BRANCH_FINISHED)):
        inner.union()
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        inner.union()
    with pytest.raises(RuntimeError) as info:
        inner.add_branch()
    assert str(info.value) == PENDING


def test_a_finished_branch_cannot_fork():
    branch = base().fork().add_branch()
    branch.finish_branch()
    with pytest.raises(RuntimeError, match="^Fork context is in an invalid state. Inner table is missing$"):
        branch.fork()


def test_a_moved_out_branch_is_finished_as_the_placeholder():
    t = base()
    outer = t.fork()
    branch = outer.add_branch()
    branch.fork()
    branch.finish_branch()
    outer.union()
    assert t.current_table_name().startswith("default_uninit_table@")
    assert t.list_current_columns() == []


@pytest.mark.parametrize("open_context", [lambda b: b.fork(), lambda b: b.partition()], ids=["fork", "partition"])
@pytest.mark.parametrize("parent_of", [
    lambda t: t,
    lambda t: t.fork().add_branch(),
    lambda t: t.partition().branch_remaining(),
], ids=["table", "fork branch", "partition branch"])
def test_union_while_the_parent_is_in_use_is_refused_and_changes_nothing(open_context, parent_of):
    parent = parent_of(base())
    context = open_context(parent)
    branch = context.add_branch() if isinstance(context, vn.ForkContext) else context.branch_remaining()
    branch.select_columns(["b"]).finish_branch()
    assert_union_refused_while_parent_in_use(parent, context)
    assert parent.list_current_columns() == ["b"]


def test_union_while_the_parent_runs_a_request_on_another_thread_is_refused_and_changes_nothing(engine):
    t = base()
    context = t.fork()
    context.add_branch().select_columns(["b"]).finish_branch()
    with engine.request_in_flight(lambda: t.execute(config=vn.VoramConfig(url=engine.url))) as results:
        with pytest.raises(RuntimeError, match=exactly("Already borrowed")):
            context.union()
    assert results == ["done"]
    assert context.union() is t
    assert t.list_current_columns() == ["b"]


def test_classes_have_no_constructor_and_their_signatures():
    for cls in (vn.ForkContext, vn.ForkBranchBuilder):
        with pytest.raises(TypeError):
            cls()
    assert [n for n in vars(vn.ForkContext) if not n.startswith("__")] == ["add_branch", "join_branches", "union"]
    assert vn.ForkContext.join_branches.__text_signature__ == (
        "($self, left_branch_index, right_branch_index, join_mode, join_on, suffix)")
    assert vn.ForkContext.union.__text_signature__ == "($self)"
    assert vn.ForkBranchBuilder.finish_branch.__text_signature__ == "($self)"


def test_releasing_a_long_chain_of_nested_contexts(run_python):
    # A context inside a branch of a context, and so on: the last branch holds the whole chain,
    # which goes when it goes, on the main thread, on a thread with a small stack and at exit.
    result = run_python("""
        import threading
        import _voram_native as vn

        def chain(levels):
            branch = vn.TableBuilder([vn.sql_column("a", "Int", "v", "a")]).fork().add_branch()
            for level in range(levels):
                branch = branch.fork().add_branch() if level % 2 else branch.partition().branch_remaining()
            return branch

        chain(90_000)
        threading.stack_size(512 * 1024)
        thread = threading.Thread(target=chain, args=(6_000,))
        thread.start()
        thread.join()
        kept_until_exit = chain(90_000)
        print("released")
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "released\n"

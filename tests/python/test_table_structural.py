import json

import pytest

import _voram_native as vn
from table_testing import col, indented, lit_int, normalise, plan, sql, sql_node, table_node


def base():
    return vn.TableBuilder([sql("a"), sql("b")])


PLACEHOLDER_PLAN = [table_node("default_uninit_table@G1", [], [])]


def test_build_json_leaves_the_builder_as_it_was():
    t = base().limit(3)
    first = t.build_json()
    assert t.build_json() == first
    assert t.limit(4).build_json() != first


def test_fork_moves_the_pipeline_out_until_the_union():
    t = base()
    name = t.current_table_name()
    context = t.fork()
    assert type(context) is vn.ForkContext
    assert t.current_table_name().startswith("default_uninit_table@")
    assert t.list_current_columns() == []
    assert plan(t) == PLACEHOLDER_PLAN
    # steps on the placeholder are lost at the union
    t.filter(vn.col("a"))
    context.add_branch().finish_branch()
    assert context.union() is t
    assert t.list_current_columns() == ["a", "b"]
    nodes = plan(t)
    assert not any("Filter" in op for node in nodes if node["spec"]["type"] == "Table"
                   for op in node["spec"]["table_operations"])
    assert name in t.build_json()


def test_partition_moves_the_pipeline_out():
    t = base()
    context = t.partition()
    assert type(context) is vn.PartitionContext
    assert plan(t) == PLACEHOLDER_PLAN
    assert t.limit(1) is t


def test_detach():
    t = base()
    assert t.detach("sub") is t
    assert t.current_table_name() == "sub"
    assert t.list_current_columns() == ["a", "b"]
    former = "tbl_from_source_nodes_@G1"
    assert normalise(t.build_json()) == indented([table_node("sub", [[former, "a"], [former, "b"]], [])])


@pytest.mark.parametrize("call,message", [
    (lambda t: t.detach(1), "argument 'new_table_name': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.set_table_name(None), "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
])
def test_renaming_arguments_must_be_texts(call, message):
    t = base()
    before = t.build_json()
    with pytest.raises(TypeError) as info:
        call(t)
    assert str(info.value) == message
    assert t.build_json() == before


def test_set_table_name():
    t = base().limit(2)
    before = plan(t)
    assert t.set_table_name("x") is t
    assert t.current_table_name() == "x"
    assert t.list_current_columns() == ["a", "b"]
    after = plan(t)
    assert after[:-1] == before[:-1]
    assert after[-1] == dict(before[-1], name="x")


def test_union():
    empty = vn.TableBuilder.union([])
    assert plan(empty) == [
        {"name": "union_@G1", "spec": {"type": "Union", "inputs": [], "columns": None}},
        table_node("table_@G2", [], []),
    ]
    one = base().limit(1)
    assert vn.TableBuilder.union([one]).build_json() == one.build_json()
    left = base()
    # a builder with itself, through the class or an object
    twice = left.union((left, left))
    assert twice is not left and type(twice) is vn.TableBuilder
    table = {"name": "tbl_from_source_nodes_@G1", "spec": plan(left)[-1]["spec"]}
    assert normalise(twice.build_json()) == indented([
        sql_node("a"),
        sql_node("b"),
        table,
        {"name": "union_@G2", "spec": {
            "type": "Union", "inputs": ["tbl_from_source_nodes_@G1", "tbl_from_source_nodes_@G1"], "columns": None}},
        table_node("table_@G3", [["union_@G2", "a"], ["union_@G2", "b"]], []),
    ])
    assert plan(left) == plan(base())
    right = vn.TableBuilder([sql("c", view="other")])
    mixed = plan(vn.TableBuilder.union([left, right]))
    assert mixed[-1] == table_node("table_@G4", [["union_@G3", "a"], ["union_@G3", "b"], ["union_@G3", "c"]], [])


STR_VEC = "Can't extract `str` to `Vec`"


@pytest.mark.parametrize("value,error,message", [
    ("ab", TypeError, f"argument 'table_builders': {STR_VEC}"),
    (iter([]), TypeError, "argument 'table_builders': 'list_iterator' object cannot be converted to 'Sequence'"),
    ([1], TypeError, "argument 'table_builders': 'int' object cannot be converted to 'TableBuilder'"),
])
def test_union_errors(value, error, message):
    with pytest.raises(error) as info:
        vn.TableBuilder.union(value)
    assert str(info.value) == message


def test_union_refuses_a_branch_builder():
    branch = base().fork().add_branch()
    with pytest.raises(TypeError, match="^argument 'table_builders': 'ForkBranchBuilder' object cannot be converted to 'TableBuilder'$"):
        vn.TableBuilder.union([base(), branch])


BREAKDOWN_ERRORS = [
    (lambda t: t.breakdown("b", ["k"], [("v", "SUM")]), ValueError, "Unknown aggregation type: SUM"),
    (lambda t: t.breakdown("b", ["k"], [("v", "average")]), ValueError, "Unknown aggregation type: average"),
    (lambda t: t.breakdown("b", "k", []), TypeError, f"argument 'grouping_keys': {STR_VEC}"),
    (lambda t: t.breakdown("b", ["k", 1], []), TypeError,
     "argument 'grouping_keys': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.breakdown(1, [], []), TypeError, "argument 'breakdown_name': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.breakdown("b", [], "vs"), TypeError, f"argument 'aggregations': {STR_VEC}"),
    (lambda t: t.breakdown("b", [], [], filter="a"), TypeError,
     "argument 'filter': 'str' object cannot be converted to 'Expression'"),
    (lambda t: t.breakdown("b", [], [], node_id_separator=1), TypeError,
     "argument 'node_id_separator': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.breakdown("b", [], [], level_operations=[{"type": "top"}]), ValueError,
     "Unknown level operation type: top"),
    (lambda t: t.breakdown("b", [], [], level_operations=5), TypeError,
     "Expected level operation dict with 'type' key (sort/filter/limit)"),
]


@pytest.mark.parametrize("call,error,message", BREAKDOWN_ERRORS)
def test_breakdown_arguments_are_checked_before_the_pipeline_moves(call, error, message):
    t = base()
    before = t.build_json()
    with pytest.raises(error) as info:
        call(t)
    assert str(info.value) == message
    assert t.build_json() == before


def breakdown_plan(builder):
    return json.loads(normalise(vn._testing_breakdown_plan(builder)))


def level_group_bys(nodes):
    """The groupings of the level tables, which read the breakdown's fork of the input."""
    return [n["spec"] for n in nodes if n["spec"]["type"] == "GroupBy"
            and any(ref[0].startswith("brk_fork_SALES_") for agg in n["spec"]["value_nodes"] for ref in agg.values())]


def test_breakdown_moves_the_pipeline_into_a_breakdown_builder():
    t = vn.TableBuilder([sql("k", data_type="String"), sql("v")])
    result = t.breakdown("SALES", ("k",), [("v", "sum")])
    assert type(result) is vn.BreakdownBuilder
    assert plan(t) == PLACEHOLDER_PLAN
    nodes = breakdown_plan(result)
    assert nodes[-1]["name"] == "SALES"
    # one grouping per level (the totals, then by k), without a filter
    assert [g["filter"] for g in level_group_bys(nodes)] == ["True", "True"]
    assert [len(g["attributes"]) for g in level_group_bys(nodes)] == [0, 1]
    assert '"separator": ":"' in vn._testing_breakdown_plan(result)


def test_breakdown_arguments_reach_the_levels():
    t = vn.TableBuilder([sql("k", data_type="String"), sql("v")])
    result = t.breakdown("SALES", ["k"], [("v", "avg")], filter=vn.col("v") > vn.lit_int(0),
                         level_operations=None, node_id_separator="|")
    text = vn._testing_breakdown_plan(result)
    assert '"separator": "|"' in text and '"separator": ":"' not in text
    levels = level_group_bys(breakdown_plan(result))
    assert [list(g["value_nodes"][0]) for g in levels] == [["Avg"], ["Avg"]]
    assert all(g["filter"]["Greater"][1] == lit_int(0) for g in levels)
    limited = vn.TableBuilder([sql("k", data_type="String"), sql("v")]).breakdown(
        "SALES", ["k"], [("v", "sum")], level_operations=[((1, 2), {"type": "limit", "limit": 3})])
    assert "BRK_LIMIT_row_number" in vn._testing_breakdown_plan(limited)


class Index:
    def __init__(self, during):
        self.during = during

    def __index__(self):
        self.during()
        return 1


@pytest.mark.parametrize("use,message", [
    (lambda t: t.build_json(), "Already borrowed"),
    (lambda t: t.fork(), "Already borrowed"),
    (lambda t: t.detach("x"), "Already borrowed"),
    (lambda t: t.current_table_name(), "Already mutably borrowed"),
    (lambda t: t.list_current_columns(), "Already mutably borrowed"),
])
def test_structural_methods_refuse_a_builder_in_use(use, message):
    t = base()
    with pytest.raises(RuntimeError) as info:
        t.limit(Index(lambda: use(t)))
    assert str(info.value) == message
    assert plan(t) == plan(base())


def test_union_refuses_a_builder_in_use():
    t = base()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        vn._testing_hold_table_builder(t, lambda: vn.TableBuilder.union([t]))


def test_methods_and_signatures():
    names = [n for n in vars(vn.TableBuilder) if not n.startswith("__")]
    assert names == [
        "filter", "sort", "limit", "offset", "offset_limit", "drop", "with_column", "with_row_number", "rename",
        "rename_multiple", "select_columns", "select", "join", "with_columns_from", "group_by", "partition", "fork",
        "breakdown", "unpivot_builder", "list_current_columns", "current_table_name", "detach", "set_table_name",
        "build_json", "union", "execute",
    ]
    assert vn.TableBuilder.with_row_number.__text_signature__ == "($self, column_name, offset=None)"
    assert vn.TableBuilder.with_row_number.__doc__.startswith("Add a row number column to the table")
    assert vn.TableBuilder.union.__text_signature__ == "(table_builders)"
    assert vn.TableBuilder.union.__doc__.startswith("Create a union of multiple TableBuilders")
    assert vn.TableBuilder.breakdown.__text_signature__ == (
        "($self, breakdown_name, grouping_keys, aggregations, filter=None, level_operations=None, node_id_separator=None)")
    for name, first in [("select", "Select and optionally rename columns using expressions"),
                        ("join", "Join this table with another table"),
                        ("with_columns_from",
                         "Join this table with another table and add specific columns from the joined result."),
                        ("breakdown", "Create a breakdown operation"),
                        ("unpivot_builder", "Create an unpivot operation builder"),
                        ("detach", "Detach the current table into an independent subquery"),
                        ("set_table_name", "Set the name of the table")]:
        assert getattr(vn.TableBuilder, name).__doc__.splitlines()[0] == first
    assert vn.TableBuilder.drop.__doc__ is None

"""BreakdownBuilder: levels counted and changed from Python, constant columns, the breakdown's
name, to_table_builder and the consumed builder."""

import json

import pytest

import _voram_native as vn
from table_testing import normalise, plan, sql

CONSUMED = "BreakdownBuilder already consumed"


def source():
    return vn.TableBuilder([sql("region", data_type="String"), sql("city", data_type="String"), sql("v")])


def breakdown(keys=("region",), aggregations=(("v", "sum"),), **options):
    return source().breakdown("SALES", list(keys), list(aggregations), **options)


def level_tables(nodes):
    """The level tables of an assembled breakdown, level 0 first: their steps by kind."""
    return {n["name"].split("_lvl")[1][0]: [next(iter(op)) for op in n["spec"]["table_operations"]]
            for n in nodes if "_lvl" in n["name"] and n["spec"]["type"] == "Table"}


def test_levels_and_aggregation_names():
    assert breakdown(keys=()).num_levels() == 1
    b = breakdown(keys=("region", "city", "v"), aggregations=(("v", "sum"), ("v", "avg"), ("city", "unique")))
    assert b.num_levels() == 4
    # one name per aggregation, in order, repeats kept
    assert b.aggregation_names() == ["v", "v", "city"]


def test_to_table_builder_assembles_the_levels():
    b = breakdown(keys=("region", "city"))
    expected = vn._testing_breakdown_plan(b)
    t = b.to_table_builder()
    assert type(t) is vn.TableBuilder
    assert normalise(t.build_json()) == normalise(expected)
    assert t.current_table_name() == "SALES"
    assert t.list_current_columns() == [
        "v", "LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME", "NODE_ORDER", "NODE_ORDER_PATH"]


def test_breakdown_plan_from_python():
    t = vn.TableBuilder([sql("region", data_type="String"), sql("v")])
    b = t.breakdown("SALES", ["region"], [("v", "sum")], filter=vn.col("v") > vn.lit_int(0), node_id_separator="|")
    b.modify_level(1, lambda level: level.limit(10))
    b.add_scalar_column("scenario", "base")
    out = b.to_table_builder()
    text = out.build_json()
    nodes = plan(out)
    assert [(n["name"], n["spec"]["type"]) for n in nodes] == [
        ("fork_@G1table_branch_0_@G2", "Table"),
        ("fork_@G1table_branch_1_@G4", "Table"),
        ("join_fork_@G1table_branch_0_@G2_fork_@G1table_branch_1_@G4@G7", "Join"),
        ("group_by@G8", "GroupBy"),
        ("brk_fork_SALES_@G9table_branch_0_@G10", "Table"),
        ("brk_with_derived_SALES_lvl0_@G11", "Table"),
        ("group_by@G12", "GroupBy"),
        ("brk_fork_SALES_@G9table_branch_1_@G13", "Table"),
        ("brk_with_derived_SALES_lvl1_@G14", "Table"),
        ("union_@G15", "Union"),
        ("region", "SqlValueNode"),
        ("v", "SqlValueNode"),
        ("tbl_from_source_nodes_@G16", "Table"),
        ("brk_fork_SALES_@G9", "Fork"),
        ("table_@G17", "Table"),
        ("fork_@G1", "Fork"),
        ("SALES", "Table"),
    ]
    # the filter groups every level; the modified level ends in its limit; the constant comes last
    assert [n["spec"]["filter"]["Greater"][1] for n in nodes if n["spec"]["type"] == "GroupBy"] == [
        {"Value": {"Int": 0}}] * 2
    assert nodes[8]["spec"]["table_operations"][-1] == {"Limit": {"offset": None, "limit": 10}}
    assert nodes[-1]["spec"]["table_operations"][-1] == {"WithColumns": [["scenario", {"Value": {"String": "base"}}]]}
    assert '"|"' in text and '":"' not in text
    assert t.current_table_name().startswith("default_uninit_table@")


def test_modify_level_replaces_the_level_by_the_modifiers_result():
    b = breakdown(keys=("region", "city"))
    handed = []

    def modifier(level):
        handed.append(level)
        return level.limit(5)

    assert b.modify_level(2, modifier) is b
    assert type(handed[0]) is vn.TableBuilder
    assert handed[0].current_table_name().startswith("brk_with_derived_SALES_lvl2_@")
    # the handed object is a copy: later changes reach neither it nor the level
    handed[0].limit(7)
    b.modify_level(0, lambda level: vn.TableBuilder([sql("x")]).set_table_name("other"))
    nodes = plan(b.to_table_builder())
    levels = level_tables(nodes)
    assert levels["2"][-1] == "Limit" and levels["2"].count("Limit") == 1
    assert "Limit" not in levels["1"]
    # level 0 is now the given pipeline, unchecked
    assert "other" in [n["name"] for n in nodes]
    assert "0" not in levels


@pytest.mark.parametrize("keys,index,message", [
    ((), 1, "Level index 1 out of range (0-0)"),
    (("region", "city", "v"), 4, "Level index 4 out of range (0-3)"),
    (("region",), 2**64 - 1, "Level index 18446744073709551615 out of range (0-1)"),
])
def test_modify_level_index_out_of_range(keys, index, message):
    b = breakdown(keys=keys)
    with pytest.raises(IndexError) as info:
        b.modify_level(index, lambda level: level)
    assert str(info.value) == message
    assert b.modify_level(len(keys), lambda level: level) is b


def test_modify_level_failures_leave_the_level():
    b = breakdown()
    before = vn._testing_breakdown_plan(b)
    with pytest.raises(OverflowError):
        b.modify_level(-1, lambda level: level)
    with pytest.raises(TypeError, match="^argument 'level_index': 'str' object cannot be interpreted as an integer$"):
        b.modify_level("0", lambda level: level)
    with pytest.raises(TypeError, match="^'NoneType' object cannot be converted to 'TableBuilder'$"):
        b.modify_level(0, lambda level: None)

    def failing(level):
        level.limit(1)
        raise KeyError("from the modifier")

    with pytest.raises(KeyError, match="from the modifier"):
        b.modify_level(1, failing)
    with pytest.raises(TypeError):
        b.modify_level(0, "not callable")
    assert normalise(vn._testing_breakdown_plan(b)) == normalise(before)
    assert b.to_table_builder().current_table_name() == "SALES"


def test_a_modifier_cannot_reach_its_breakdown():
    b = breakdown()

    def modifier(level):
        b.num_levels()
        return level

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        b.modify_level(0, modifier)

    def nested(level):
        b.add_scalar_column("x", 1)
        return level

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        b.modify_level(0, nested)
    assert b.num_levels() == 2


class Index:
    def __index__(self):
        return 3


class Real:
    def __float__(self):
        return 2.5


def test_scalar_columns():
    b = breakdown()
    values = [("flag", True), ("int", -1), ("float", -1.0), ("big", 2**70), ("text", "base"), ("index", Index()),
              ("real", Real()), ("flag", False)]
    for name, value in values:
        assert b.add_scalar_column(name, value) is b
    t = b.to_table_builder()
    steps = plan(t)[-1]["spec"]["table_operations"]
    added = [op["WithColumns"][0] for op in steps[-len(values):]]
    assert added == [
        ["flag", {"Value": {"Bool": True}}],
        ["int", {"Value": {"Int": -1}}],
        ["float", {"Value": {"Dec": -1.0}}],
        ["big", {"Value": {"Dec": 1.1805916207174113e+21}}],
        ["text", {"Value": {"String": "base"}}],
        ["index", {"Value": {"Int": 3}}],
        ["real", {"Value": {"Dec": 2.5}}],
        ["flag", {"Value": {"Bool": False}}],
    ]
    # a second column of one name replaces the first
    assert t.list_current_columns()[-8:] == ["NODE_ORDER_PATH", "int", "float", "big", "text", "index", "real", "flag"]


@pytest.mark.parametrize("value", [None, [1], {"a": 1}, 2**2000, b"x"])
def test_a_refused_scalar_leaves_the_breakdown_usable(value):
    b = breakdown()
    before = vn._testing_breakdown_plan(b)
    with pytest.raises(TypeError) as info:
        b.add_scalar_column("x", value)
    assert str(info.value) == "Scalar value must be int, float, str, or bool"
    assert normalise(vn._testing_breakdown_plan(b)) == normalise(before)
    assert b.add_scalar_column("y", 1) is b


def test_with_breakdown_name_renames_only_the_result():
    b = breakdown()
    assert b.with_breakdown_name("X") is b
    t = b.to_table_builder()
    assert t.current_table_name() == "X"
    names = [n["name"] for n in json.loads(t.build_json())]
    assert names[-1] == "X" and "SALES" not in names
    assert any("_SALES_" in name for name in names)


CALLS = [
    lambda b: b.num_levels(),
    lambda b: b.modify_level(0, lambda level: level),
    lambda b: b.add_scalar_column("x", 1),
    lambda b: b.add_scalar_column("x", None),
    lambda b: b.aggregation_names(),
    lambda b: b.with_breakdown_name("x"),
    lambda b: b.to_table_builder(),
]


def test_a_consumed_builder_refuses_every_method():
    b = breakdown()
    b.to_table_builder()
    for call in CALLS:
        with pytest.raises(RuntimeError) as info:
            call(b)
        assert str(info.value) == CONSUMED
    # arguments are converted first
    with pytest.raises(TypeError, match="^argument 'level_index'"):
        b.modify_level("0", None)
    with pytest.raises(TypeError, match="^argument 'name'"):
        b.with_breakdown_name(1)


def test_class_methods_and_docstrings():
    assert [n for n in vars(vn.BreakdownBuilder) if not n.startswith("__")] == [
        "num_levels", "modify_level", "add_scalar_column", "aggregation_names", "with_breakdown_name",
        "to_table_builder"]
    for name, signature, first in [
        ("num_levels", "($self)", "Get the number of breakdown levels"),
        ("modify_level", "($self, level_index, modifier)", "Modify a specific breakdown level"),
        ("add_scalar_column", "($self, column_name, value)",
         "Add a scalar column with a constant value to the breakdown result"),
        ("aggregation_names", "($self)", "Get the list of aggregation column names"),
        ("with_breakdown_name", "($self, name)", "Set/change the breakdown name"),
        ("to_table_builder", "($self)", "Convert the breakdown builder back to a table builder"),
    ]:
        method = getattr(vn.BreakdownBuilder, name)
        assert method.__text_signature__ == signature
        assert method.__doc__.splitlines()[0] == first
    with pytest.raises(TypeError):
        vn.BreakdownBuilder()

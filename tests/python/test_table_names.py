"""Node names of a built plan: nodes that are alike merge under their one name; two nodes that
differ never share a name, so building such a plan is refused and the builders stay usable."""

import json

import pytest

import _voram_native as vn
from engine_stub import engine  # noqa: F401  (fixture)
from table_testing import normalise, plan, sql


def message(name):
    return f"Two different nodes of the plan are named '{name}': give one of them another name"


def renamed_like_its_input():
    return vn.TableBuilder([vn.sql_column("a", "Int", "v", "a")]).select_columns(["a"]).set_table_name("a")


def breakdown_named_like_its_input():
    t = vn.TableBuilder([sql("amount"), sql("region", data_type="String")])
    return t.breakdown("amount", ["region"], [("amount", "sum")]).to_table_builder()


def two_tables_of_one_name_joined():
    t1 = vn.TableBuilder([sql("k")]).set_table_name("x")
    t2 = vn.TableBuilder([sql("k2")]).set_table_name("x")
    return t1.join(t2, "Inner", [(vn.col("k"), vn.col("k2"))], None)


def two_sources():
    t1 = vn.TableBuilder([vn.sql_column("a", "Int", "v", "a")])
    t2 = vn.TableBuilder([vn.sql_column("a", "Float", "w", "a2")])
    return t1, t2


def two_sources_of_one_name_joined():
    t1, t2 = two_sources()
    return t1.join(t2, "Left", [], None)


def two_sources_of_one_name_unioned():
    return vn.TableBuilder.union(list(two_sources()))


CONFLICTS = [
    (renamed_like_its_input, "a"),
    (breakdown_named_like_its_input, "amount"),
    (two_tables_of_one_name_joined, "x"),
    (two_sources_of_one_name_joined, "a"),
    (two_sources_of_one_name_unioned, "a"),
    (lambda: vn.TableBuilder([sql("a"), sql("a", projection="other")]), "a"),
]


@pytest.mark.parametrize("make,name", CONFLICTS)
def test_building_refuses_two_different_nodes_of_one_name(make, name):
    t = make()
    columns, table = t.list_current_columns(), t.current_table_name()
    for _ in range(2):  # a refusal changes nothing: the same answer again
        with pytest.raises(ValueError) as info:
            t.build_json()
        assert str(info.value) == message(name)
    assert (t.list_current_columns(), t.current_table_name()) == (columns, table)


@pytest.mark.parametrize("make,name", CONFLICTS)
def test_execute_refuses_the_plan_before_any_request(engine, make, name):  # noqa: F811
    with pytest.raises(ValueError) as info:
        make().execute(config=vn.VoramConfig(url=engine.url))
    assert str(info.value) == message(name)
    assert engine.requests == []


def test_renaming_the_table_mends_the_plan():
    t = renamed_like_its_input()
    with pytest.raises(ValueError):
        t.build_json()
    nodes = plan(t.set_table_name("b"))
    # the table reads the source column, never itself
    assert [n["name"] for n in nodes] == ["a", "b"]
    assert nodes[1]["spec"]["value_nodes"] == ["a"]

    result = breakdown_named_like_its_input()
    assert plan(result.set_table_name("totals"))[-1]["name"] == "totals"


def test_renaming_one_side_mends_a_join():
    t1, t2 = two_sources()
    t2_renamed = vn.TableBuilder([vn.sql_column("a_w", "Float", "w", "a2")])
    nodes = plan(t1.join(t2_renamed, "Left", [], None))
    sources = {n["name"]: n["spec"]["data_view_name"] for n in nodes if n["spec"]["type"] == "SqlValueNode"}
    assert sources == {"a": "v", "a_w": "w"}
    # t2 itself was never changed by the refused plans
    assert json.loads(t2.build_json())[0]["spec"]["data_view_name"] == "w"


def test_alike_nodes_still_merge_under_their_name():
    key = sql("k")
    t1 = vn.TableBuilder([key, sql("a")])
    t2 = vn.TableBuilder([key, sql("b")])
    t1.join(t2, "Inner", [(vn.col("k"), vn.col("k"))], None)
    names = [n["name"] for n in plan(t1)]
    assert names.count("k") == 1 and len(names) == len(set(names))
    # a pipeline joined with a copy of itself lists every shared node once
    t = vn.TableBuilder([sql("k")]).set_table_name("same")
    t.join(vn.TableBuilder.union([t]), "Inner", [(vn.col("k"), vn.col("k"))], None)
    assert [n["name"] for n in plan(t)][:2] == ["k", "same"]
    assert normalise(t.build_json()).count('"name": "same"') == 1

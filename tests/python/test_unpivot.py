"""UnpivotBuilder: retained columns, mappings by name and by data type, the metadata column
names, into_table and the consumed builder."""

import re

import pytest

import _voram_native as vn
from table_testing import indented, normalise, plan, select, sql, sql_node, table_node

CONSUMED = "UnpivotBuilder already consumed"
STR_VEC = "Can't extract `str` to `Vec`"
SOURCE = "tbl_from_source_nodes_@G2"


def base():
    return vn.TableBuilder([sql("id", data_type="Int"), sql("q1"), sql("q2")])


def unpivot_node(retained=(), mappings=(), name=None, type_=None, attribute=None, index=None):
    return {"name": "unpivot_@G1", "spec": {
        "type": "Unpivot",
        "retained_columns": list(retained),
        "column_mappings": list(mappings),
        "write_unpivoted_column_name": name,
        "write_unpivoted_column_type": type_,
        "attribute_index_name": attribute,
        "index_name": index,
    }}


def input_part():
    """The source columns and the input's table, closed behind the unpivot node."""
    return [sql_node("id", data_type="Int"), sql_node("q1"), sql_node("q2")], \
        table_node(SOURCE, ["id", "q1", "q2"], [select("id", "q1", "q2")])


def result_table(*columns):
    return table_node("table_@G3", [["unpivot_@G1", c] for c in columns], [])


def test_unpivot_by_name():
    t = base()
    u = t.unpivot_builder()
    assert type(u) is vn.UnpivotBuilder
    assert t.current_table_name().startswith("default_uninit_table@")
    results = [
        u.add_retained_column("id"),
        u.add_column_mapping("q1", "value"),
        u.add_column_mapping(source_column="q2", target_column="value"),
        u.with_write_unpivoted_column_name("quarter"),
        u.with_attribute_index_name("attr"),
    ]
    assert all(r is u for r in results)
    out = u.into_table()
    assert type(out) is vn.TableBuilder
    sources, table = input_part()
    expected = sources + [
        unpivot_node(retained=[[SOURCE, "id"]], mappings=[
            {"source": {"ByName": [SOURCE, "q1"]}, "target_column": "value"},
            {"source": {"ByName": [SOURCE, "q2"]}, "target_column": "value"},
        ], name="quarter", attribute="attr"),
        table,
        result_table("id", "value", "quarter", "attr"),
    ]
    assert normalise(out.build_json()) == indented(expected)
    assert out.list_current_columns() == ["id", "value", "quarter", "attr"]
    # the object unpivot_builder was called on keeps the placeholder
    assert t.current_table_name().startswith("default_uninit_table@")


def test_unpivot_by_data_type():
    u = base().unpivot_builder()
    u.add_retained_columns(("id", "id"))
    u.add_column_mapping_by_type(["q1", "q2", "id"], vn.DataType.Float, "amount")
    u.add_column_mapping_by_type(("id",), "Int", target_column="count")
    u.with_write_unpivoted_column_type("kind").with_index_name("row")
    sources, table = input_part()
    expected = sources + [
        unpivot_node(retained=[[SOURCE, "id"], [SOURCE, "id"]], mappings=[
            {"source": {"ByDataType": {"data_type": "Float", "potential_sources": [
                [SOURCE, "q1"], [SOURCE, "q2"], [SOURCE, "id"]]}}, "target_column": "amount"},
            {"source": {"ByDataType": {"data_type": "Int", "potential_sources": [[SOURCE, "id"]]}},
             "target_column": "count"},
        ], type_="kind", index="row"),
        table,
        result_table("id", "id", "amount", "count", "kind", "row"),
    ]
    assert normalise(u.into_table().build_json()) == indented(expected)


def test_nothing_set_gives_an_empty_unpivot_and_table():
    sources, table = input_part()
    out = base().unpivot_builder().into_table()
    assert normalise(out.build_json()) == indented(sources + [unpivot_node(), table, result_table()])
    assert out.list_current_columns() == []


def test_output_columns():
    u = base().unpivot_builder()
    u.add_retained_column("b")
    for target in ("b", "a", "B", "b", "ab"):
        u.add_column_mapping("q1", target)
    u.with_index_name("first").with_index_name("second")
    out = u.into_table()
    # retained first (a target of the same name listed again), then the targets once each in byte
    # order, then the metadata columns that are set, with their last value
    nodes = plan(out)
    assert [column for _, column in nodes[-1]["spec"]["value_nodes"]] == ["b", "B", "a", "ab", "b", "second"]
    assert out.list_current_columns() == ["b", "B", "a", "ab", "second"]
    unpivot = next(n["spec"] for n in nodes if n["spec"]["type"] == "Unpivot")
    assert [m["target_column"] for m in unpivot["column_mappings"]] == ["b", "a", "B", "b", "ab"]


def test_each_into_table_draws_new_names():
    names = set()
    for _ in range(2):
        nodes = vn.TableBuilder([sql("a")]).unpivot_builder().into_table().build_json()
        found = re.findall(r'"(unpivot_@[A-Za-z0-9]{7}|table_@[A-Za-z0-9]{7})"', nodes)
        assert len(set(found)) == 2
        names.update(found)
    assert len(names) == 4


# a setter call on an UnpivotBuilder u, exception class, exact message
ARGUMENT_ERRORS = [
    (lambda u: u.add_retained_column(1), TypeError, "argument 'column': 'int' object cannot be converted to 'PyString'"),
    (lambda u: u.add_retained_columns("id"), TypeError, f"argument 'columns': {STR_VEC}"),
    (lambda u: u.add_retained_columns(["id", 2]), TypeError,
     "argument 'columns': 'int' object cannot be converted to 'PyString'"),
    (lambda u: u.add_column_mapping("q1", None), TypeError,
     "argument 'target_column': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda u: u.add_column_mapping_by_type("q1", "Float", "t"), TypeError, f"argument 'source_columns': {STR_VEC}"),
    (lambda u: u.add_column_mapping_by_type(["q1"], "float", "t"), ValueError, "Unknown datatype"),
    (lambda u: u.add_column_mapping_by_type(["q1"], 1, "t"), ValueError, "Invalid datatype"),
    (lambda u: u.add_column_mapping_by_type(["q1"], "Float", 1), TypeError,
     "argument 'target_column': 'int' object cannot be converted to 'PyString'"),
    (lambda u: u.add_column_mapping_by_type([1], 1, 1), TypeError,
     "argument 'source_columns': 'int' object cannot be converted to 'PyString'"),
    (lambda u: u.with_write_unpivoted_column_name(None), TypeError,
     "argument 'column': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda u: u.with_index_name(), TypeError, "UnpivotBuilder.with_index_name() missing 1 required positional argument: 'column'"),
]


@pytest.mark.parametrize("call,error,message", ARGUMENT_ERRORS)
def test_refused_arguments_change_nothing(call, error, message):
    u = base().unpivot_builder()
    with pytest.raises(error) as info:
        call(u)
    assert type(info.value) is error
    assert str(info.value) == message
    sources, table = input_part()
    assert normalise(u.into_table().build_json()) == indented(sources + [unpivot_node(), table, result_table()])


CALLS = [
    lambda u: u.add_retained_column("a"),
    lambda u: u.add_retained_columns(["a"]),
    lambda u: u.add_column_mapping("a", "b"),
    lambda u: u.add_column_mapping_by_type(["a"], "Int", "b"),
    lambda u: u.with_write_unpivoted_column_name("a"),
    lambda u: u.with_write_unpivoted_column_type("a"),
    lambda u: u.with_attribute_index_name("a"),
    lambda u: u.with_index_name("a"),
    lambda u: u.into_table(),
]


def test_a_consumed_builder_refuses_every_method():
    u = base().unpivot_builder()
    u.into_table()
    for call in CALLS:
        with pytest.raises(RuntimeError) as info:
            call(u)
        assert str(info.value) == CONSUMED
    # arguments are converted first
    with pytest.raises(ValueError, match="^Unknown datatype$"):
        u.add_column_mapping_by_type(["a"], "int", "b")
    with pytest.raises(TypeError, match="^argument 'column'"):
        u.add_retained_column(1)


def test_a_builder_in_use_refuses_other_uses():
    u = base().unpivot_builder()

    class Columns:
        """A sequence whose reading calls back into the builder."""

        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i == 0:
                u.with_index_name("x")
                return "a"
            raise IndexError(i)

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        u.add_retained_columns(Columns())
    assert u.into_table().list_current_columns() == []


def test_class_methods_and_docstrings():
    assert [n for n in vars(vn.UnpivotBuilder) if not n.startswith("__")] == [
        "add_retained_column", "add_retained_columns", "add_column_mapping", "add_column_mapping_by_type",
        "with_write_unpivoted_column_name", "with_write_unpivoted_column_type", "with_attribute_index_name",
        "with_index_name", "into_table"]
    for name, signature, first in [
        ("add_retained_column", "($self, column)", "Add a column that should be retained unchanged in the output"),
        ("add_retained_columns", "($self, columns)", "Add multiple columns that should be retained unchanged"),
        ("add_column_mapping", "($self, source_column, target_column)",
         "Add a mapping from source column to target column in unpivoted result"),
        ("add_column_mapping_by_type", "($self, source_columns, data_type, target_column)",
         "Add mappings from multiple source columns to a target column, filtered by data type"),
        ("with_write_unpivoted_column_name", "($self, column)",
         "Set the name for a column that will contain the original source column names"),
        ("with_write_unpivoted_column_type", "($self, column)",
         "Set the name for a column that will contain the original source column types"),
        ("with_attribute_index_name", "($self, column)",
         "Set the name for an index column that enumerates the mapped attribute"),
        ("with_index_name", "($self, column)", "Set the name for an index column that enumerates the row number"),
        ("into_table", "($self)", "Convert the unpivot builder into a table builder"),
    ]:
        method = getattr(vn.UnpivotBuilder, name)
        assert method.__text_signature__ == signature
        assert method.__doc__.splitlines()[0] == first
    with pytest.raises(TypeError):
        vn.UnpivotBuilder()

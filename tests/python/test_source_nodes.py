import datetime
import enum
import math

import pytest

import _voram_native as vn


def test_sql_column_makes_an_sql_variant():
    node = vn.sql_column("revenue", "Float", "sales", "SUM(amount)")
    assert type(node) is vn.SourceNode.SqlNode
    assert isinstance(node, vn.SourceNode)
    assert node.name() == "revenue"
    assert type(node._0) is vn.SqlValueNode
    assert len(node) == 1
    assert node.to_dict() == {
        "type": "sql",
        "name": "revenue",
        "data_type": "Float",
        "data_view": "sales",
        "sql_projection": "SUM(amount)",
    }
    assert list(node.to_dict()) == ["type", "name", "data_type", "data_view", "sql_projection"]


def test_http_column_orders_its_parameters_by_key():
    node = vn.http_column("price", vn.DataType.Int, "prices", {"b": 1, "a": [True, None]})
    assert type(node) is vn.SourceNode.HttpNode
    assert node.name() == "price"
    d = node.to_dict()
    assert list(d) == ["type", "name", "data_type", "data_view", "params"]
    assert d["type"] == "http" and d["data_type"] == "Int" and d["data_view"] == "prices"
    assert list(d["params"].items()) == [("a", [True, None]), ("b", 1)]


def test_data_type_from_member_or_name():
    assert vn.sql_column("d", vn.DataType.Date, "v", "d").to_dict() == vn.sql_column("d", "Date", "v", "d").to_dict()
    with pytest.raises(ValueError, match="^Unknown datatype$"):
        vn.sql_column("d", "date", "v", "d")
    with pytest.raises(ValueError, match="^Invalid datatype$"):
        vn.http_column("d", 3, "v", {})


# call, exception class, exact message
SOURCE_ERRORS = [
    # the first wrong argument is reported
    (lambda: vn.sql_column("a", "date", 1, "p"), ValueError, "Unknown datatype"),
    (lambda: vn.http_column(1, "Int", "v", None), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda: vn.sql_column("a", "Int", None, "p"), TypeError, "argument 'data_view': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: vn.sql_column("a", "Int", "v", 5), TypeError, "argument 'sql_projection': 'int' object cannot be converted to 'PyString'"),
    (lambda: vn.http_column("a", "Int", "v", None), TypeError, "Expected a dict/object, got a different JSON type"),
    (lambda: vn.http_column("a", "Int", "v", [1]), TypeError, "Expected a dict/object, got a different JSON type"),
    (lambda: vn.http_column("a", "Int", "v", "x"), TypeError, "Expected a dict/object, got a different JSON type"),
    (lambda: vn.http_column("a", "Int", "v", 1.5), TypeError, "Expected a dict/object, got a different JSON type"),
    # conversion errors of the parameters pass unchanged, without the argument's name
    (lambda: vn.http_column("a", "Int", "v", {1: "x"}), TypeError, "'int' object cannot be converted to 'PyString'"),
    (lambda: vn.http_column("a", "Int", "v", {"x": math.nan}), ValueError, "Invalid float value for JSON"),
    (lambda: vn.http_column("a", "Int", "v", {"x": [-math.inf]}), ValueError, "Invalid float value for JSON"),
    (lambda: vn.http_column("a", "Int", "v", {"x": (1, 2)}), TypeError, "Cannot convert Python type 'tuple' to JSON"),
    (lambda: vn.http_column("a", "Int", "v", {"x": {1, 2}}), TypeError, "Cannot convert Python type 'set' to JSON"),
    (lambda: vn.http_column("a", "Int", "v", {"x": b"1"}), TypeError, "Cannot convert Python type 'bytes' to JSON"),
    (lambda: vn.http_column("a", "Int", "v", {"x": 2**63}), OverflowError, None),
]


@pytest.mark.parametrize("call,error,message", SOURCE_ERRORS)
def test_source_column_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


class Level(enum.IntEnum):
    HIGH = 3


class Text(str):
    pass


def test_http_parameters_convert_to_json():
    params = {
        "z": None,
        "when": datetime.datetime(2024, 1, 2, 3, 4, 5),
        "day": datetime.date(2024, 1, 2),
        "flag": True,
        "one": 1,
        "low": -(2**63),
        "level": Level.HIGH,
        "zero": -0.0,
        "text": Text("t"),
        "nested": {"b": [None, 1.5, "s"], "a": {}},
    }
    back = vn.http_column("a", "Int", "v", params).to_dict()["params"]
    assert back == {
        "day": "2024-01-02",
        "flag": True,
        "level": 3,
        "low": -(2**63),
        "nested": {"b": [None, 1.5, "s"], "a": {}},
        "one": 1,
        "text": "t",
        "when": "2024-01-02T03:04:05",
        "z": None,
        "zero": -0.0,
    }
    assert type(back["flag"]) is bool and type(back["level"]) is int and type(back["text"]) is str
    assert math.copysign(1, back["zero"]) == -1
    # nested objects keep the dict's own order
    assert list(back["nested"]) == ["b", "a"]


def test_http_parameters_holding_themselves_are_refused():
    looped = []
    looped.append(looped)
    with pytest.raises(RecursionError):
        vn.http_column("a", "Int", "v", {"x": looped})
    deep = {}
    for _ in range(100_000):
        deep = {"d": deep}
    with pytest.raises(RecursionError):
        vn.http_column("a", "Int", "v", deep)


def test_an_empty_dict_and_empty_texts_are_accepted():
    node = vn.http_column("", "String", "", {})
    assert node.to_dict()["params"] == {}
    assert repr(node) == "HttpColumn(name='', data_type=String, data_view='', params={})"
    assert vn.sql_column("", "Int", "", "").to_dict()["sql_projection"] == ""


def test_representations():
    assert (
        repr(vn.sql_column("it's", "Bool", "sales", "x > 'y'"))
        == "SqlColumn(name='it's', data_type=Bool, data_view='sales', sql_projection='x > 'y'')"
    )
    assert (
        repr(vn.http_column("p", "DateTime", "v", {"b": "x", "a": 1}))
        == 'HttpColumn(name=\'p\', data_type=DateTime, data_view=\'v\', params={"a": Number(1), "b": String("x")})'
    )
    assert (
        repr(vn.http_column("p", "Int", "v", {"k\"": [1.0, None, {"z": False, "a": "\n"}]}))
        == 'HttpColumn(name=\'p\', data_type=Int, data_view=\'v\', params={"k\\"": Array [Number(1.0), Null, '
        'Object {"z": Bool(false), "a": String("\\n")}]})'
    )


def test_variant_field_length_and_indexing():
    node = vn.sql_column("a", "Int", "v", "p")
    first, second = node._0, node._0
    assert first is not second
    assert vn.SourceNode.SqlNode(node[0]).to_dict() == vn.SourceNode.SqlNode(first).to_dict() == node.to_dict()
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        node[1]
    with pytest.raises(OverflowError):
        node[-1]
    with pytest.raises(TypeError, match="^argument 'idx': 'str' object cannot be interpreted as an integer$"):
        node["0"]
    assert vn.SourceNode.SqlNode.__match_args__ == ("_0",)


def test_variant_constructors_copy_a_holder_of_their_own_kind():
    sql = vn.sql_column("a", "Int", "v", "p")
    http = vn.http_column("h", "Int", "v", {"q": 1})
    again = vn.SourceNode.SqlNode(sql._0)
    assert again is not sql and again.to_dict() == sql.to_dict()
    assert vn.SourceNode.HttpNode(_0=http._0).to_dict() == http.to_dict()
    with pytest.raises(TypeError, match="^argument '_0': 'HttpValueNode' object cannot be converted to 'SqlValueNode'$"):
        vn.SourceNode.SqlNode(http._0)
    with pytest.raises(TypeError):
        vn.SqlValueNode()


def test_match_binds_the_holder():
    http = vn.http_column("h", "Int", "v", {})
    match http:
        case vn.SourceNode.SqlNode(_):
            matched = "sql"
        case vn.SourceNode.HttpNode(holder):
            matched = type(holder).__name__
    assert matched == "HttpValueNode"

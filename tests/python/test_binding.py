import threading
import time

import pytest

import _voram_native as vn

# call, exact TypeError text
BINDING_ERRORS = [
    (lambda: vn.col(), "col() missing 1 required positional argument: 'name'"),
    (
        lambda: vn.execute_nodes(),
        "execute_nodes() missing 2 required positional arguments: 'nodes_json' and 'target_node_name'",
    ),
    (
        lambda: vn.sql_column("a", data_view="v"),
        "sql_column() missing 2 required positional arguments: 'data_type' and 'sql_projection'",
    ),
    (
        lambda: vn.sql_column(),
        "sql_column() missing 4 required positional arguments: 'name', 'data_type', 'data_view', and 'sql_projection'",
    ),
    (lambda: vn.col(nme="a"), "col() got an unexpected keyword argument 'nme'"),
    (lambda: vn.col("a", name="b"), "col() got multiple values for argument 'name'"),
    (lambda: vn.col("a", "b"), "col() takes 1 positional arguments but 2 were given"),
    (lambda: vn.row_index(1, 2), "row_index() takes from 0 to 1 positional arguments but 2 were given"),
    (
        lambda: vn.NodeMetadata(True, "x", None),
        "NodeMetadata.__new__() takes from 0 to 2 positional arguments but 3 were given",
    ),
    (lambda: vn.NodeMetadata(sorce="x"), "NodeMetadata.__new__() got an unexpected keyword argument 'sorce'"),
    (
        lambda: vn.NodeMetadata(None, exclude_from_output=True),
        "NodeMetadata.__new__() got multiple values for argument 'exclude_from_output'",
    ),
    # too many positional is reported before a bad keyword, a bad keyword before a missing argument
    (lambda: vn.col("a", "b", nme=1), "col() takes 1 positional arguments but 2 were given"),
    (lambda: vn.sql_column(nme=1), "sql_column() got an unexpected keyword argument 'nme'"),
    # conversion errors carry the argument prefix
    (lambda: vn.col(1), "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda: vn.lit_bool(1), "argument 'value': 'int' object cannot be converted to 'PyBool'"),
    (lambda: vn.lit_int(1.5), "argument 'value': 'float' object cannot be interpreted as an integer"),
    (lambda: vn.row_index(offset="3"), "argument 'offset': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keywords_bind_in_any_order_and_defaults_may_be_omitted():
    node = vn.sql_column(sql_projection="p", data_view="v", data_type="Int", name="n")
    assert node.to_dict() == vn.sql_column("n", "Int", "v", "p").to_dict()
    for call in (lambda: vn.row_index(), lambda: vn.row_index(None), lambda: vn.row_index(offset=-5)):
        assert isinstance(call(), vn.Expression)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class NumpyBool:
    """Stands in for NumPy's boolean scalar, recognised by type name and module."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


NumpyBool.__name__ = NumpyBool.__qualname__ = "bool_"
NumpyBool.__module__ = "numpy"


class NotNumpy(NumpyBool):
    pass


NotNumpy.__name__ = NotNumpy.__qualname__ = "bool_"
NotNumpy.__module__ = "numpy_like"


class StrSub(str):
    pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


class Seq:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError
        return "s%d" % i


# kind, value, converted value
CONVERSIONS = [
    ("str", "naïve", "naïve"),
    ("str", StrSub("sub"), "sub"),
    ("bool", True, True),
    ("bool", NumpyBool(True), True),
    ("bool", NumpyBool(False), False),
    ("i64", -(2**63), -(2**63)),
    ("i64", Index(7), 7),
    ("i64", True, 1),
    ("i32", -(2**31), -(2**31)),
    ("u32", 2**32 - 1, 2**32 - 1),
    ("u8", 255, 255),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("u64", Index(5), 5),
    ("f64", 3, 3.0),
    ("f64", 2.5, 2.5),
    ("optional_i64", None, None),
    ("optional_i64", 4, 4),
    ("list_str", ["a", "b"], ["a", "b"]),
    ("list_str", ("a",), ["a"]),
    ("list_str", ListSub(["x"]), ["x"]),
    ("list_str", Seq(), ["s0", "s1"]),
    ("list_str", [], []),
    ("list_u32", [1, 2], [1, 2]),
    ("tuple_str_i64", ("a", 1), ("a", 1)),
    ("tuple_str_i64", TupleSub(("b", 2)), ("b", 2)),
]


@pytest.mark.parametrize("kind,value,expected", CONVERSIONS)
def test_conversions(kind, value, expected):
    result = vn._testing_convert(kind, value)
    assert result == expected and type(result) is type(expected)


# kind, value, exception type, exact text
CONVERSION_ERRORS = [
    ("str", b"bytes", TypeError, "argument 'value': 'bytes' object cannot be converted to 'PyString'"),
    ("bool", 1, TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
    ("bool", None, TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyBool'"),
    ("bool", NotNumpy(True), TypeError, "argument 'value': 'bool_' object cannot be converted to 'PyBool'"),
    ("i64", 2**63, OverflowError, "Python int too large to convert to C long"),
    ("i64", "1", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("u32", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("u32", -1, OverflowError, "out of range integral type conversion attempted"),
    ("i32", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("u8", 256, OverflowError, "out of range integral type conversion attempted"),
    ("u64", -1, OverflowError, "can't convert negative int to unsigned"),
    ("u64", 2**64, OverflowError, "int too big to convert"),
    ("f64", "1.0", TypeError, "argument 'value': must be real number, not str"),
    ("optional_i64", "x", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("list_str", "abc", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
    ("list_str", {"a": 1}, TypeError, "argument 'value': 'dict' object cannot be converted to 'Sequence'"),
    ("list_str", ["a", 1], TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
    ("list_u32", [1, -1], OverflowError, "out of range integral type conversion attempted"),
    ("tuple_str_i64", ["a", 1], TypeError, "argument 'value': 'list' object cannot be converted to 'PyTuple'"),
    ("tuple_str_i64", ("a", 1, 2), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ("tuple_str_i64", ("a", "b"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("expression", 1, TypeError, "argument 'value': 'int' object cannot be converted to 'Expression'"),
]


@pytest.mark.parametrize("kind,value,error,message", CONVERSION_ERRORS)
def test_conversion_errors(kind, value, error, message):
    with pytest.raises(error) as info:
        vn._testing_convert(kind, value)
    assert type(info.value) is error
    assert str(info.value) == message


def test_argument_prefix_keeps_the_cause_and_spares_other_errors():
    class Chained:
        def __index__(self):
            raise TypeError("inner") from KeyError("root")

    with pytest.raises(TypeError) as info:
        vn._testing_convert("i64", Chained())
    assert str(info.value) == "argument 'value': inner"
    assert isinstance(info.value.__cause__, KeyError)

    class Refusing:
        def __index__(self):
            raise ValueError("as it is")

    with pytest.raises(ValueError, match="^as it is$"):
        vn._testing_convert("i64", Refusing())


def test_text_that_is_not_utf8_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        vn._testing_convert("str", "\udc80")


def test_qualified_type_name_in_type_errors():
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError) as info:
        vn._testing_convert("str", Outer.Inner())
    assert str(info.value) == (
        "argument 'value': 'test_qualified_type_name_in_type_errors.<locals>.Outer.Inner' "
        "object cannot be converted to 'PyString'"
    )


def test_panics_become_panic_exception():
    with pytest.raises(BaseException) as info:
        vn._testing_panic("the invariant broke")
    panic_type = type(info.value)
    assert panic_type.__name__ == "PanicException"
    assert panic_type.__bases__ == (BaseException,)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "the invariant broke"

    with pytest.raises(panic_type) as info:
        vn._testing_panic()
    assert str(info.value) == "native code panicked without a message"


def test_borrow_errors_while_a_call_holds_the_object():
    metadata = vn.NodeMetadata(True, "user")
    seen = []

    def inside():
        for action in (
            lambda: metadata.source,
            lambda: repr(metadata),
            lambda: setattr(metadata, "source", "x"),
            lambda: setattr(metadata, "exclude_from_output", 1),
        ):
            try:
                action()
                seen.append("ok")
            except (RuntimeError, TypeError) as e:
                seen.append(str(e))
        return "done"

    assert vn._testing_hold_borrow(metadata, "exclusive", inside) == "done"
    assert seen == [
        "Already mutably borrowed",
        "Already mutably borrowed",
        "Already borrowed",
        # the value is converted before the receiver is borrowed
        "argument 'value': 'int' object cannot be converted to 'PyBool'",
    ]

    seen.clear()
    vn._testing_hold_borrow(metadata, "shared", inside)
    assert seen[:3] == ["ok", "ok", "Already borrowed"]
    # every borrow is released after the call
    metadata.source = "after"
    assert metadata.source == "after"


def test_a_second_exclusive_borrow_in_the_same_call_fails():
    metadata = vn.NodeMetadata()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        vn._testing_hold_borrow(metadata, "exclusive", lambda: vn._testing_hold_borrow(metadata, "exclusive"))
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        vn._testing_hold_borrow(metadata, "exclusive", lambda: vn._testing_hold_borrow(metadata, "shared"))


def test_an_exclusive_borrow_held_without_the_interpreter_lock_refuses_other_threads():
    metadata = vn.NodeMetadata(source="x")
    holder = threading.Thread(target=vn._testing_hold_borrow, args=(metadata, "exclusive", None, 1.0))
    holder.start()
    errors = []
    deadline = time.monotonic() + 5
    while holder.is_alive() and time.monotonic() < deadline and not errors:
        try:
            metadata.source
        except RuntimeError as e:
            errors.append(str(e))
    holder.join()
    assert errors == ["Already mutably borrowed"]
    assert metadata.source == "x"


def test_receiver_of_another_class_is_refused_by_the_interpreter():
    getter = vars(vn.NodeMetadata)["source"]
    with pytest.raises(TypeError):
        getter.__get__(object())
    with pytest.raises(TypeError):
        vn.NodeMetadata.__repr__(object())

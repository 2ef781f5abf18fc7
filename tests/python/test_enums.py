import enum

import pytest

import _voram_native as vn

DATA_TYPES = ["Int", "Float", "String", "Bool", "Date", "DateTime"]
JOIN_MODES = ["Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"]


@pytest.mark.parametrize(
    "enumeration,names,marker",
    [(vn.DataType, DATA_TYPES, "_voram_datatype_marker"), (vn.JoinMode, JOIN_MODES, "_voram_join_mode_marker")],
)
def test_string_enumerations(enumeration, names, marker):
    assert issubclass(enumeration, enum.StrEnum)
    assert [m.name for m in enumeration] == names
    for member in enumeration:
        assert member.value == member.name
        assert isinstance(member, str) and member == member.name
    assert getattr(enumeration, marker) is True


class Marked:
    _voram_datatype_marker = "the content does not matter"
    _voram_join_mode_marker = None

    def __init__(self, value):
        self.value = value


class MarkedWithoutValue:
    _voram_datatype_marker = True


class StrSub(str):
    pass


# value, data-type code or (exception type, text)
DATA_TYPE_CASES = [
    (vn.DataType.Float, 1),
    ("Float", 1),
    (StrSub("DateTime"), 5),
    (Marked("Bool"), 3),
    ("float", (ValueError, "Unknown datatype")),
    (" Int", (ValueError, "Unknown datatype")),
    (3, (ValueError, "Invalid datatype")),
    (None, (ValueError, "Invalid datatype")),
    # a JoinMode member carries no data-type marker: it is read as its text
    (vn.JoinMode.Left, (ValueError, "Unknown datatype")),
    (Marked(3), (TypeError, "argument 'data_type': 'int' object cannot be converted to 'PyString'")),
    (MarkedWithoutValue(), (AttributeError, None)),
]

JOIN_MODE_CASES = [
    (vn.JoinMode.Inner, 2),
    ("Inner", 2),
    ("Anti", 6),
    (Marked("Semi"), 5),
    ("inner", (ValueError, "Unknown join mode")),
    (" Inner", (ValueError, "Unknown join mode")),
    (None, (ValueError, "Invalid join mode")),
    (vn.DataType.Int, (ValueError, "Unknown join mode")),
    (Marked(b"Left"), (TypeError, "argument 'join_mode': 'bytes' object cannot be converted to 'PyString'")),
]


@pytest.mark.parametrize(
    "kind,value,expected",
    [("data_type", v, e) for v, e in DATA_TYPE_CASES] + [("join_mode", v, e) for v, e in JOIN_MODE_CASES],
)
def test_extraction(kind, value, expected):
    if isinstance(expected, int):
        assert vn._testing_convert(kind, value) == expected
        return
    error, message = expected
    with pytest.raises(error) as info:
        vn._testing_convert(kind, value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


def test_sql_column_reads_its_data_type_argument():
    with pytest.raises(ValueError, match="^Invalid datatype$"):
        vn.sql_column("a", 3, "view", "a")
    assert vn.sql_column("a", vn.DataType.Int, "view", "a").to_dict()["data_type"] == "Int"


def test_enumerations_built_from_source_without_str_enum(run_python):
    result = run_python(
        """
        import enum
        del enum.StrEnum
        import _voram_native as vn
        dt = vn.DataType
        print(dt.__bases__[0] is str, issubclass(dt, enum.Enum), dt._voram_datatype_marker)
        print([m.value for m in dt], isinstance(dt.Int, str))
        print([m.name for m in vn.JoinMode], vn._testing_convert("data_type", dt.Date))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == [
        "True True True",
        "['Int', 'Float', 'String', 'Bool', 'Date', 'DateTime'] True",
        "['Left', 'Right', 'Inner', 'Cross', 'Full', 'Semi', 'Anti'] 4",
    ]

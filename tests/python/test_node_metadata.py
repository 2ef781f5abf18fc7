import pytest

import _voram_native as vn


@pytest.mark.parametrize(
    "args,kwargs,flag,source,text",
    [
        ((), {}, None, None, "NodeMetadata(exclude_from_output=None, source=None)"),
        ((True, "user"), {}, True, "user", "NodeMetadata(exclude_from_output=true, source='user')"),
        ((), {"source": "local_nodes"}, None, "local_nodes", "NodeMetadata(exclude_from_output=None, source='local_nodes')"),
        ((False,), {"source": None}, False, None, "NodeMetadata(exclude_from_output=false, source=None)"),
        ((None, "it's"), {}, None, "it's", "NodeMetadata(exclude_from_output=None, source='it's')"),
        ((), {"source": "x", "exclude_from_output": True}, True, "x", "NodeMetadata(exclude_from_output=true, source='x')"),
    ],
)
def test_constructor_properties_and_repr(args, kwargs, flag, source, text):
    metadata = vn.NodeMetadata(*args, **kwargs)
    assert metadata.exclude_from_output is flag
    assert metadata.source == source
    assert repr(metadata) == text


def test_constructor_argument_errors():
    with pytest.raises(TypeError) as info:
        vn.NodeMetadata(1)
    assert str(info.value) == "argument 'exclude_from_output': 'int' object cannot be converted to 'PyBool'"
    with pytest.raises(TypeError) as info:
        vn.NodeMetadata(source=1)
    assert str(info.value) == "argument 'source': 'int' object cannot be converted to 'PyString'"


def test_setters_move_fields_between_absent_and_present():
    metadata = vn.NodeMetadata()
    metadata.exclude_from_output = False
    assert metadata.exclude_from_output is False
    metadata.exclude_from_output = None
    assert metadata.exclude_from_output is None
    metadata.source = "system"
    assert metadata.source == "system"
    metadata.source = None
    assert metadata.source is None


def test_setter_errors():
    metadata = vn.NodeMetadata(True, "user")
    with pytest.raises(TypeError) as info:
        metadata.exclude_from_output = 1
    assert str(info.value) == "argument 'value': 'int' object cannot be converted to 'PyBool'"
    with pytest.raises(TypeError) as info:
        metadata.source = b"user"
    assert str(info.value) == "argument 'value': 'bytes' object cannot be converted to 'PyString'"
    for name in ("source", "exclude_from_output"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(metadata, name)
    assert repr(metadata) == "NodeMetadata(exclude_from_output=true, source='user')"


def test_property_docstrings():
    assert vn.NodeMetadata.exclude_from_output.__doc__ == (
        "Get the exclude_from_output flag.\n\nReturns:\n"
        "    Optional[bool]: True if this column should be excluded from output,\n"
        "                    False if it should be included, None if not set."
    )
    assert vn.NodeMetadata.source.__doc__.startswith("Get the source of this node.\n\nReturns:\n")


def test_objects_compare_by_identity():
    a, b = vn.NodeMetadata(True, "x"), vn.NodeMetadata(True, "x")
    assert a != b and a == a


def test_class_docstring():
    doc = vn.NodeMetadata.__doc__.split("\n")
    assert doc[0] == "Metadata associated with a node in the calculation graph."
    assert doc[2] == "This class provides information about a node's origin and behavior:"
    assert doc[-1] == "configurations. Users typically don't need to set metadata directly."

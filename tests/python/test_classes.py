import weakref

import pytest

import _voram_native as vn

VORAM_CONFIG_SIGNATURE = (
    "(url=None, timeout_seconds=None, auth_token=None, tenant=None, config_path=None, tls_no_verify=None, "
    "oauth_client_id=None, oauth_client_secret=None, oauth_issuer=None, oauth_authorize_endpoint=None, "
    "oauth_token_endpoint=None, oauth_scopes=None)"
)

# how to reach the class, its name, first docstring line (None: no docstring), text signature,
# whether Python can call it to make an object
CLASSES = [
    (lambda: vn.Expression, "Expression", "Python wrapper for expressions with full operation support", None, False),
    (lambda: vn.Condition, "Condition", "Python wrapper for Condition", None, False),
    (lambda: vn.WhenBuilder, "WhenBuilder", "Builder that requires a `then` clause after a `when` clause", None, False),
    (
        lambda: vn.ThenBuilder,
        "ThenBuilder",
        "Builder that allows chaining more `when` clauses or finishing with `otherwise`",
        None,
        False,
    ),
    (
        lambda: vn.ChainedWhenBuilder,
        "ChainedWhenBuilder",
        "Builder for chained when clauses that requires a `then` clause",
        None,
        False,
    ),
    (lambda: vn.TableBuilder, "TableBuilder", "Main Python table builder with state management", "(source_nodes)", True),
    (lambda: vn.SourceNode, "SourceNode", None, None, False),
    (lambda: vn.SourceNode.SqlNode, "SourceNode_SqlNode", None, "(_0)", True),
    (lambda: vn.SourceNode.HttpNode, "SourceNode_HttpNode", None, "(_0)", True),
    (lambda: vn.SqlValueNode, "SqlValueNode", None, None, False),
    (lambda: vn._testing_class("HttpValueNode"), "HttpValueNode", None, None, False),
    (lambda: vn.ForkContext, "ForkContext", "Context for fork operations", None, False),
    (lambda: vn.ForkBranchBuilder, "ForkBranchBuilder", "Fork branch builder with full TableOps capabilities", None, False),
    (lambda: vn.PartitionContext, "PartitionContext", "Context for partition operations", None, False),
    (
        lambda: vn.PartitionBranchBuilder,
        "PartitionBranchBuilder",
        "Branch builder with full TableOps capabilities",
        None,
        False,
    ),
    (lambda: vn.BreakdownBuilder, "BreakdownBuilder", "Python wrapper for BreakdownBuilder", None, False),
    (lambda: vn.UnpivotBuilder, "UnpivotBuilder", "Python wrapper for UnPivotBuilder", None, False),
    (
        lambda: vn.NodeMetadata,
        "NodeMetadata",
        "Metadata associated with a node in the calculation graph.",
        "(exclude_from_output=None, source=None)",
        True,
    ),
    (lambda: vn.PyDataType, "PyDataType", None, None, False),
    (lambda: vn.PyJoinMode, "PyJoinMode", None, None, False),
    (lambda: vn._testing_class("SortOrder"), "SortOrder", None, None, False),
    (lambda: vn.VoramConfig, "VoramConfig", "Python wrapper for VoramClientConfig.", VORAM_CONFIG_SIGNATURE, True),
]


@pytest.mark.parametrize("get,name,doc,signature,constructible", CLASSES, ids=[c[1] for c in CLASSES])
def test_type_objects(get, name, doc, signature, constructible):
    cls = get()
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    if doc is None:
        assert cls.__doc__ is None
    else:
        assert cls.__doc__.split("\n")[0] == doc
    assert cls.__text_signature__ == signature
    if not constructible:
        with pytest.raises(TypeError, match=f"cannot create 'builtins.{name}' instances"):
            cls()


@pytest.mark.parametrize("get,name", [(c[0], c[1]) for c in CLASSES if c[1] != "SourceNode"], ids=[c[1] for c in CLASSES if c[1] != "SourceNode"])
def test_only_source_node_can_be_subclassed(get, name):
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (get(),), {})


def test_source_node_and_its_variant_classes():
    class Mine(vn.SourceNode):
        pass

    assert issubclass(Mine, vn.SourceNode)
    for variant in (vn.SourceNode.SqlNode, vn.SourceNode.HttpNode):
        assert variant.__bases__ == (vn.SourceNode,)
        assert variant.__match_args__ == ("_0",)


def test_variant_constructor_takes_its_holder_class():
    sql = vn.SourceNode.SqlNode(vn._testing_new("SqlValueNode"))
    assert isinstance(sql, vn.SourceNode) and type(sql) is vn.SourceNode.SqlNode
    assert type(vn.SourceNode.SqlNode(_0=vn._testing_new("SqlValueNode"))) is vn.SourceNode.SqlNode
    with pytest.raises(TypeError) as info:
        vn.SourceNode.SqlNode(vn._testing_new("HttpValueNode"))
    assert str(info.value) == "argument '_0': 'HttpValueNode' object cannot be converted to 'SqlValueNode'"
    with pytest.raises(TypeError) as info:
        vn.SourceNode.HttpNode()
    assert str(info.value) == "SourceNode_HttpNode.__new__() missing 1 required positional argument: '_0'"


def test_docstring_paragraphs():
    assert vn.UnpivotBuilder.__doc__ == (
        "Python wrapper for UnPivotBuilder\n\nTransforms wide format data to long format by converting columns to rows."
    )
    assert "cached_client" in vn.VoramConfig.__doc__
    assert vn.VoramConfig.__doc__.endswith(
        "**Note:** The cached client is **not** invalidated if the config is changed after\n"
        "construction. Users who need different settings should create a new `VoramConfig`."
    )


def test_objects_have_no_instance_dict_and_no_weak_references():
    for obj in (vn._testing_new("Expression"), vn.NodeMetadata()):
        with pytest.raises(AttributeError):
            obj.anything = 1
        with pytest.raises(TypeError):
            weakref.ref(obj)


def test_classes_without_members():
    for cls in (vn.Condition, vn.SqlValueNode, vn._testing_class("HttpValueNode"), vn.PyDataType, vn.PyJoinMode):
        assert [n for n in vars(cls) if not n.startswith("__")] == []


def test_sort_order_members():
    sort_order = vn._testing_class("SortOrder")
    assert vn._testing_class("SortOrder") is sort_order
    assert isinstance(sort_order.ASC, sort_order)
    assert (int(sort_order.ASC), int(sort_order.DESC)) == (0, 1)
    assert (repr(sort_order.ASC), repr(sort_order.DESC)) == ("SortOrder.ASC", "SortOrder.DESC")
    assert sort_order.ASC is sort_order.ASC


def test_constructors_of_later_classes_bind_their_arguments():
    with pytest.raises(TypeError) as info:
        vn.TableBuilder()
    assert str(info.value) == "TableBuilder.__new__() missing 1 required positional argument: 'source_nodes'"
    with pytest.raises(TypeError) as info:
        vn.VoramConfig(token="x")
    assert str(info.value) == "VoramConfig.__new__() got an unexpected keyword argument 'token'"

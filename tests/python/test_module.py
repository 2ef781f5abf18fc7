import importlib
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import _voram_native as vn

EXPECTED_ALL = [
    "__version__",
    "PyDataType",
    "VoramConfig",
    "Expression",
    "Condition",
    "WhenBuilder",
    "ThenBuilder",
    "ChainedWhenBuilder",
    "TableBuilder",
    "SourceNode",
    "SqlValueNode",
    "ForkContext",
    "ForkBranchBuilder",
    "PartitionContext",
    "PartitionBranchBuilder",
    "BreakdownBuilder",
    "UnpivotBuilder",
    "NodeMetadata",
    "DataType",
    "PyDataType",
    "JoinMode",
    "PyJoinMode",
    "col",
    "left_col",
    "right_col",
    "lit_str",
    "lit_int",
    "lit_float",
    "lit_bool",
    "lit_date",
    "lit_datetime",
    "lit_value",
    "when_condition",
    "row_index",
    "len",
    "sql_column",
    "http_column",
    "execute_nodes",
    "reset_native_log_filter",
]

# name, text signature, first line of the docstring (None: no docstring beyond the signature)
FUNCTIONS = [
    ("col", "(name)", "Create a column reference expression"),
    ("left_col", "(name)", "Create a column reference to a column from the left table in a join context."),
    ("right_col", "(name)", "Create a column reference to a column from the right table in a join context."),
    ("lit_str", "(value)", "Create a literal string expression"),
    ("lit_int", "(value)", "Create a literal integer expression"),
    ("lit_float", "(value)", "Create a literal float expression"),
    ("lit_bool", "(value)", "Create a literal boolean expression"),
    ("lit_date", "(value)", "Create a literal date expression from a Python date object"),
    ("lit_datetime", "(value)", "Create a literal datetime expression from a Python datetime object"),
    ("lit_value", "(value)", "Create a literal expression from various Python types"),
    ("when_condition", "(condition)", "Creates a new conditional expression builder starting with a `when` clause"),
    ("row_index", "(offset=None)", "Create an expression containing the index of the current row"),
    ("len", "()", "Create an expression that returns the number of rows (length) in the current context."),
    ("sql_column", "(name, data_type, data_view, sql_projection)", None),
    ("http_column", "(name, data_type, data_view, params)", None),
    (
        "execute_nodes",
        "(nodes_json, target_node_name, params=None, config=None, output_format=None, output=None, api_token=None)",
        "Execute pre-built graph nodes against the Voram Engine API.",
    ),
    ("reset_native_log_filter", "()", "Reset the cached native-to-Python log level filter."),
]


def test_module_identity():
    assert vn.__name__ == "_voram_native"
    assert vn.__doc__ == "Python bindings for Voram Engine - New Architecture"
    assert vn.__version__ == "0.6.0"


def test_all_lists_every_attribute_in_order():
    assert vn.__all__ == EXPECTED_ALL
    assert len(vn.__all__) == 39 and len(set(vn.__all__)) == 38
    for name in vn.__all__:
        assert hasattr(vn, name), name


def test_classes_outside_the_module_namespace():
    for name in ("SortOrder", "HttpValueNode", "SourceNode_SqlNode", "SourceNode_HttpNode", "PanicException"):
        with pytest.raises(AttributeError):
            getattr(vn, name)
    assert vn.SourceNode.SqlNode.__name__ == "SourceNode_SqlNode"
    assert vn.SourceNode.HttpNode.__name__ == "SourceNode_HttpNode"


def test_function_table_matches_all():
    assert [f[0] for f in FUNCTIONS] == EXPECTED_ALL[22:]


@pytest.mark.parametrize("name,signature,summary", FUNCTIONS)
def test_function_objects(name, signature, summary):
    fn = getattr(vn, name)
    assert inspect.isbuiltin(fn)
    assert fn.__name__ == name
    assert fn.__module__ == "_voram_native"
    assert fn.__self__ is vn
    assert fn.__text_signature__ == signature
    if summary is None:
        assert fn.__doc__ is None
    else:
        assert fn.__doc__.split("\n")[0] == summary


def test_docstring_continuations():
    assert vn.lit_value.__doc__ == (
        "Create a literal expression from various Python types\nAccepts: int, float, str, bool, date, datetime"
    )
    assert "__LEFT__" in vn.left_col.__doc__ and "with_columns_from()" in vn.left_col.__doc__
    assert "__RIGHT__" in vn.right_col.__doc__
    assert "COUNT(*)" in vn.len.__doc__ and ".over(" in vn.len.__doc__
    assert "# Arguments" in vn.execute_nodes.__doc__
    assert vn.execute_nodes.__doc__.endswith("# Returns\nParsed result based on output_format")
    assert "configure_logger()" in vn.reset_native_log_filter.__doc__


def test_len_takes_no_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        vn.len(1)


def test_the_same_module_object_on_every_import():
    again = importlib.import_module("_voram_native")
    assert again is vn
    del sys.modules["_voram_native"]
    try:
        reimported = importlib.import_module("_voram_native")
    finally:
        sys.modules["_voram_native"] = vn
    assert reimported is vn
    assert reimported.__all__ is vn.__all__


@pytest.mark.parametrize("main_first", [True, False])
def test_only_the_first_interpreter_may_import(run_python, main_first):
    if main_first:
        script = """
            import _xxsubinterpreters as si
            import _voram_native
            interp = si.create()
            try:
                si.run_string(interp, "import _voram_native")
            except si.RunFailedError as e:
                print("refused", e)
        """
    else:
        script = """
            import _xxsubinterpreters as si
            interp = si.create()
            si.run_string(interp, "import _voram_native")
            try:
                import _voram_native
            except ImportError as e:
                print("refused", e)
            # the subinterpreter ends while the runtime finalises; the exit status shows that
            # the main thread got through it
            raise SystemExit(3)
        """
    result = run_python(script)
    assert result.returncode == (0 if main_first else 3), result.stderr
    assert result.stdout.startswith("refused")
    assert "does not support subinterpreters" in result.stdout


def test_logging_that_cannot_be_imported_fails_the_import_with_a_panic(run_python):
    result = run_python(
        """
        import sys
        sys.modules["logging"] = None
        try:
            import _voram_native
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), "|", e)
        """
    )
    assert result.returncode == 0, result.stderr
    kind, message = result.stdout.strip().split(" | ")
    assert kind == "PanicException False"
    assert message.startswith("Failed to initialize python logging")


@pytest.mark.parametrize("shadow", ["logging", "types"])
def test_a_module_that_imports_it_again_during_its_initialisation_fails_at_once(tmp_path, shadow):
    # A beginner's file named like a standard module that the initialisation imports, and that
    # imports _voram_native itself: the import fails at once instead of waiting for itself, and
    # once the file is out of the way the same process imports the module.
    (tmp_path / f"{shadow}.py").write_text("import _voram_native\n")
    script = textwrap.dedent(
        f"""
        import sys
        try:
            import _voram_native
        except BaseException as e:
            print(type(e).__name__, "|", e)
        sys.path.remove("")
        for name in [n for n in sys.modules if n in ("{shadow}", "logging", "re", "enum", "_voram_native")]:
            del sys.modules[name]
        import _voram_native
        print("imported", _voram_native.__version__)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                            timeout=30, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.strip().split("\n")
    assert "ImportError('cannot import _voram_native while it is being initialised: a module imported during " \
           "its initialisation imports it again (for example a file in the working directory named like a " \
           "standard module)')" in first
    assert second == "imported 0.6.0"


def test_an_import_on_another_thread_waits_for_the_first(run_python):
    result = run_python(
        """
        import sys, threading
        modules = []
        threads = [threading.Thread(target=lambda: modules.append(__import__("_voram_native"))) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(len(modules), len({id(m) for m in modules}))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "8 1\n"


def test_a_failed_body_leaves_the_bridge_installed_so_later_imports_panic(run_python):
    result = run_python(
        """
        import enum
        class Boom:
            def __new__(cls, *args):
                raise RuntimeError("no enumerations today")
        real = enum.StrEnum
        enum.StrEnum = Boom
        try:
            import _voram_native
        except RuntimeError as e:
            print("first:", e)
        enum.StrEnum = real
        import sys
        assert "_voram_native" not in sys.modules
        try:
            import _voram_native
        except BaseException as e:
            print("second:", type(e).__name__, e)
        """
    )
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.strip().split("\n")
    assert first == "first: no enumerations today"
    assert second.startswith("second: PanicException installing the log bridge failed")

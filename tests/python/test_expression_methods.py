import inspect

import pytest

import _voram_native as vn
from expression_json import A, B, held, lit, node, plan

x = vn.col("a")
s1, s2 = vn.lit_str("-"), vn.lit_str("+")


def agg(name, content):
    return {"AggExpression": {name: content}}


def string_fn(name, content):
    return {"StringFn": {name: content}}


def replace_n(literal, n):
    return string_fn("ReplaceN", {"input": A, "pattern": lit("String", "-"), "value": lit("String", "+"),
                                  "literal": literal, "n": n})


METHODS = [
    (lambda: x.is_null(), vn.Expression, held({"IsEmpty": A})),
    (lambda: x.sum(), vn.Expression, agg("Sum", A)),
    (lambda: x.count(), vn.Expression, agg("Count", [A, False])),
    (lambda: x.mean(), vn.Expression, agg("Mean", A)),
    (lambda: x.median(), vn.Expression, agg("Median", A)),
    (lambda: x.min(), vn.Expression, agg("Min", {"input": A, "propagate_nans": False})),
    (lambda: x.max(), vn.Expression, agg("Max", {"input": A, "propagate_nans": False})),
    (lambda: x.abs(), vn.Expression, {"MathFn": {"Abs": A}}),
    (lambda: x.std(), vn.Expression, agg("StandardDeviation", [A, 1])),
    (lambda: x.var(), vn.Expression, agg("Variance", [A, 1])),
    (lambda: x.n_unique(), vn.Expression, agg("NUnique", A)),
    (lambda: x.null(), vn.Expression, {"Null": A}),
    (lambda: x.first(), vn.Expression, agg("First", A)),
    (lambda: x.last(), vn.Expression, agg("Last", A)),
    (lambda: x.product(), vn.Expression, agg("Product", A)),
    (lambda: x.round(2), vn.Expression, {"Round": {"input": A, "decimals": 2, "round_mode": "HalfAwayFromZero"}}),
    (lambda: x.round(decimals=0), vn.Expression, {"Round": {"input": A, "decimals": 0, "round_mode": "HalfAwayFromZero"}}),
    (lambda: x.round(4294967295), vn.Expression,
     {"Round": {"input": A, "decimals": 4294967295, "round_mode": "HalfAwayFromZero"}}),
    (lambda: x.coalesce(vn.col("b")), vn.Expression, {"Coalesce": [A, B]}),
    (lambda: x.coalesce([vn.col("b")]), vn.Expression, {"Coalesce": [A, B]}),
    (lambda: x.coalesce((vn.col("b"), s1)), vn.Expression, {"Coalesce": [A, B, lit("String", "-")]}),
    (lambda: x.coalesce([]), vn.Expression, {"Coalesce": [A]}),
    (lambda: x.contains("a"), vn.Expression, held({"Contains": [A, "a", False]})),
    (lambda: x.starts_with("p"), vn.Expression, held({"StartsWith": [A, "p", False]})),
    (lambda: x.ends_with(other="s"), vn.Expression, held({"EndsWith": [A, "s", False]})),
    (lambda: x.zfill(vn.lit_int(5)), vn.Expression, string_fn("Zfill", {"input": A, "len": lit("Int", 5)})),
    (lambda: x.uppercase(), vn.Expression, string_fn("Uppercase", A)),
    (lambda: x.lowercase(), vn.Expression, string_fn("Lowercase", A)),
    (lambda: x.replace(s1, s2, True), vn.Expression, replace_n(True, 1)),
    (lambda: x.replace_all(s1, s2, False), vn.Expression, replace_n(False, None)),
    (lambda: x.replace_n(s1, s2, False, None), vn.Expression, replace_n(False, None)),
    (lambda: x.replace_n(s1, s2, True, 1), vn.Expression, replace_n(True, 1)),
    (lambda: x.replace_n(s1, s2, False, -1), vn.Expression, replace_n(False, -1)),
    (lambda: x.replace_n(pattern=s1, value=s2, literal=False, n=0), vn.Expression, replace_n(False, 0)),
    (lambda: x.strip_chars(s1), vn.Expression, string_fn("StripChars", {"input": A, "chars": lit("String", "-")})),
    (lambda: x.strip_chars_end(s1), vn.Expression,
     string_fn("StripCharsEnd", {"input": A, "chars": lit("String", "-")})),
    (lambda: x.strip_chars_start(s1), vn.Expression,
     string_fn("StripCharsStart", {"input": A, "chars": lit("String", "-")})),
    (lambda: x.strip_prefix(s1), vn.Expression, string_fn("StripPrefix", {"input": A, "prefix": lit("String", "-")})),
    (lambda: x.strip_suffix(s1), vn.Expression, string_fn("StripSuffix", {"input": A, "suffix": lit("String", "-")})),
    (lambda: x.eq_condition(vn.col("b")), vn.Condition, {"Equals": [A, B, False]}),
    (lambda: x.lt_condition(vn.col("b")), vn.Condition, {"Less": [A, B]}),
    (lambda: x.le_condition(vn.col("b")), vn.Condition, {"LessOrEqual": [A, B]}),
    (lambda: x.gt_condition(vn.col("b")), vn.Condition, {"Greater": [A, B]}),
    (lambda: x.ge_condition(other=vn.col("b")), vn.Condition, {"GreaterOrEqual": [A, B]}),
    (lambda: x.is_null_condition(), vn.Condition, {"IsEmpty": A}),
]


@pytest.mark.parametrize("call,cls,expected", METHODS)
def test_method_builds_its_plan_value(call, cls, expected):
    result = call()
    assert type(result) is cls
    assert plan(result) == expected
    assert plan(x) == A  # the receiver never changes


def rank(method, descending=False, seed=None):
    return {"MathFn": {"Rank": {"input": A, "rank_options": {"method": method, "descending": descending}, "seed": seed}}}


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: x.rank(), rank("Average")),
        (lambda: x.rank("DENSE"), rank("Dense")),
        (lambda: x.rank("Min", True), rank("Min", True)),
        (lambda: x.rank(method="max", descending=False, seed=0), rank("Max", seed=0)),
        (lambda: x.rank("ordinal"), rank("Ordinal")),
        (lambda: x.rank("random", seed=18446744073709551615), rank("Random", seed=18446744073709551615)),
    ],
)
def test_rank(call, expected):
    assert plan(call()) == expected


def sort(descending=False, nulls_last=False, maintain_order=False):
    options = {"descending": descending, "nulls_last": nulls_last, "maintain_order": maintain_order}
    return {"Sort": {"input": A, "sort_options": options}}


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: x.sort(), sort()),
        (lambda: x.sort(True), sort(descending=True)),
        (lambda: x.sort(nulls_last=True), sort(nulls_last=True)),
        (lambda: x.sort(False, False, True), sort(maintain_order=True)),
    ],
)
def test_sort(call, expected):
    assert plan(call()) == expected


def over(partition_by=None, order_by=None, options="GroupsToRows"):
    return {"Over": {"input": A, "partition_by": partition_by, "order_by": order_by, "options": options}}


ORDER = {"descending": False, "nulls_last": False, "maintain_order": False}


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: x.over(), over()),
        (lambda: x.over([]), over(partition_by=[])),
        (lambda: x.over((vn.col("b"), vn.col("c"))), over(partition_by=[B, node("c")])),
        (lambda: x.over(order_descending=True), over()),
        (lambda: x.over(order_by=[vn.col("b")]), over(order_by=[[B], ORDER])),
        (
            lambda: x.over([vn.col("c")], [vn.col("b")], True, True, "explode"),
            over([node("c")], [[B], {"descending": True, "nulls_last": True, "maintain_order": False}], "Explode"),
        ),
        (lambda: x.over(mapping="GroupsToRows"), over()),
        (lambda: x.over(mapping="GROUPS_TO_ROWS"), over()),
    ],
)
def test_over(call, expected):
    assert plan(call()) == expected


ARGUMENT_ERRORS = [
    (lambda: x.round(-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: x.round(4294967296), OverflowError, "out of range integral type conversion attempted"),
    (lambda: x.round(2**64), OverflowError, None),
    (lambda: x.round("2"), TypeError, "argument 'decimals': 'str' object cannot be interpreted as an integer"),
    (lambda: x.rank("first"), ValueError,
     "Invalid rank method 'first'. Use: average, min, max, dense, ordinal, or random"),
    (lambda: x.rank("Bad"), ValueError, "Invalid rank method 'Bad'. Use: average, min, max, dense, ordinal, or random"),
    # Conversions come before the check of the method's name.
    (lambda: x.rank("bad", seed=-1), OverflowError, None),
    (lambda: x.rank("bad", descending=1), TypeError, "argument 'descending': 'int' object cannot be converted to 'PyBool'"),
    (lambda: x.rank(None), TypeError, "argument 'method': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: x.over(mapping="groups-to-rows"), ValueError,
     "Invalid window mapping 'groups-to-rows'. Use: groups_to_rows or explode"),
    (lambda: x.over(vn.col("b")), TypeError, "argument 'partition_by': 'Expression' object cannot be converted to 'Sequence'"),
    (lambda: x.over("b"), TypeError, "argument 'partition_by': Can't extract `str` to `Vec`"),
    (lambda: x.over(order_by=[vn.col("b"), 1]), TypeError,
     "argument 'order_by': 'int' object cannot be converted to 'Expression'"),
    (lambda: x.over(order_descending=None), TypeError,
     "argument 'order_descending': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda: x.over(order_nulls_last=None, mapping="bad"), TypeError,
     "argument 'order_nulls_last': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda: x.sort(descending=None), TypeError, "argument 'descending': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda: x.coalesce([vn.col("b"), 1]), TypeError, "argument 'others': 'list' object cannot be converted to 'Expression'"),
    (lambda: x.coalesce("b"), TypeError, "argument 'others': 'str' object cannot be converted to 'Expression'"),
    (lambda: x.coalesce(None), TypeError, "argument 'others': 'NoneType' object cannot be converted to 'Expression'"),
    (lambda: x.contains(vn.lit_str("a")), TypeError, "argument 'other': 'Expression' object cannot be converted to 'PyString'"),
    (lambda: x.zfill(5), TypeError, "argument 'len': 'int' object cannot be converted to 'Expression'"),
    (lambda: x.strip_prefix("a"), TypeError, "argument 'prefix': 'str' object cannot be converted to 'Expression'"),
    (lambda: x.replace(s1, s2), TypeError, "Expression.replace() missing 1 required positional argument: 'literal'"),
    (lambda: x.replace_n(s1, s2, True), TypeError, "Expression.replace_n() missing 1 required positional argument: 'n'"),
    (lambda: x.replace_n(s1, s2, True, 2**63), OverflowError, None),
    (lambda: x.replace("-", s2, True), TypeError, "argument 'pattern': 'str' object cannot be converted to 'Expression'"),
    (lambda: x.replace(s1, s2, 1), TypeError, "argument 'literal': 'int' object cannot be converted to 'PyBool'"),
    (lambda: x.eq_condition(1), TypeError, "argument 'other': 'int' object cannot be converted to 'Expression'"),
    (lambda: x.gt_condition(), TypeError, "Expression.gt_condition() missing 1 required positional argument: 'other'"),
    (lambda: x.sort(order=True), TypeError, "Expression.sort() got an unexpected keyword argument 'order'"),
    (lambda: x.over(1, 2, 3, 4, 5, 6), TypeError,
     "Expression.over() takes from 0 to 5 positional arguments but 6 were given"),
    (lambda: x.sum(1), TypeError, None),
]


@pytest.mark.parametrize("call,error,message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert plan(x) == A


def test_results_are_new_independent_objects():
    first, second = x.sum(), x.sum()
    assert first is not second and first is not x
    assert plan(first) == plan(second)
    nested = first.abs()
    assert plan(first) == agg("Sum", A)
    assert plan(nested) == {"MathFn": {"Abs": agg("Sum", A)}}


def test_receiver_of_another_class_is_refused():
    with pytest.raises(TypeError):
        vn.Expression.sum(vn.NodeMetadata())


SIGNATURES = {
    "is_null": "($self)",
    "round": "($self, decimals)",
    "coalesce": "($self, others)",
    "contains": "($self, other)",
    "zfill": "($self, len)",
    "replace": "($self, pattern, value, literal)",
    "replace_n": "($self, pattern, value, literal, n)",
    "strip_suffix": "($self, suffix)",
    "eq_condition": "($self, other)",
    "rank": '($self, method="average", descending=False, seed=None)',
    "sort": "($self, descending=False, nulls_last=False, maintain_order=False)",
    "over": '($self, partition_by=None, order_by=None, order_descending=False, order_nulls_last=False, mapping="groups_to_rows")',
}

METHOD_NAMES = [
    "is_null", "sum", "count", "mean", "median", "min", "max", "abs", "std", "var", "n_unique", "null", "first",
    "last", "product", "round", "coalesce", "contains", "starts_with", "ends_with", "zfill", "uppercase",
    "lowercase", "replace", "replace_n", "replace_all", "strip_chars", "strip_chars_end", "strip_chars_start",
    "strip_prefix", "strip_suffix", "eq_condition", "lt_condition", "le_condition", "gt_condition",
    "ge_condition", "is_null_condition", "rank", "sort", "over",
]


def test_method_table_signatures_and_docstrings():
    own = [name for name, value in vars(vn.Expression).items() if inspect.ismethoddescriptor(value) and not name.startswith("__")]
    assert own == METHOD_NAMES
    for name, signature in SIGNATURES.items():
        assert getattr(vn.Expression, name).__text_signature__ == signature
    assert vn.Expression.round.__doc__ == "Round to the specified number of decimal places"
    assert vn.Expression.n_unique.__doc__ == "Returns the number of unique (distinct) values"
    assert vn.Expression.le_condition.__doc__ == "Creates a less than or equal condition (for use with when())"
    coalesce_doc = vn.Expression.coalesce.__doc__
    assert coalesce_doc.startswith("Returns the first non-null value from the given expressions.\n")
    assert "A single fallback expression or a list of fallback expressions to check in order" in coalesce_doc
    for name, first_line in (
        ("rank", "Rank values with flexible options"),
        ("sort", "Sort expression with flexible options"),
        ("over", "Apply a window function over partitions with optional ordering"),
    ):
        doc = getattr(vn.Expression, name).__doc__
        assert doc.split("\n")[0] == first_line
        assert "# Arguments" in doc and "# Examples" in doc
    assert str(inspect.signature(vn.Expression.over).parameters["mapping"]) == "mapping='groups_to_rows'"

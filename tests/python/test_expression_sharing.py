"""Expression objects share the parts of their plan values with the values built from them: a
plan that rewrites its copy of an expression leaves the object, and every other copy, as it was,
and chains of any depth are built, written and released without trouble."""
import json
import subprocess
import sys
import textwrap

import _voram_native as vn
from expression_json import plan
from table_testing import sql


def test_a_join_rewrites_its_copy_of_an_expression_only():
    total = vn.left_col("a") + vn.right_col("c")
    before = plan(total)
    tables = []
    for view in ("one", "two"):
        left = vn.TableBuilder([sql("a", view=view)])
        right = vn.TableBuilder([sql("c", view=view + "_other")])
        left.with_columns_from(right, [("total", total)], "Left", [])
        tables.append(left)
    assert plan(total) == before

    texts = [t.build_json() for t in tables]
    for text, other in zip(texts, reversed(texts)):
        assert "__LEFT__" not in text and "__RIGHT__" not in text
        # each plan's references name its own join
        joined = [node["name"] for node in json.loads(text) if node["spec"]["type"] == "Join"]
        assert len(joined) == 1 and joined[0] in text and joined[0] not in other


def test_deep_chains_build_write_and_release_on_a_small_stack():
    script = textwrap.dedent("""
        import threading
        import _voram_native as vn

        DEPTH = 100_000
        results = []

        def build():
            one = vn.lit_int(1)
            total = vn.col("a")
            for _ in range(DEPTH):
                total = total + one
            test = vn.col("a") > one
            for _ in range(DEPTH):
                test = test & (vn.col("b") < one)
            rules = vn.when_condition(test).then(total)
            for _ in range(1_000):
                rules = rules.when(test).then(total)
            chosen = rules.otherwise(total)
            results.append([len(vn._testing_expression_json(e)) for e in (total, test)])
            del total, test, rules, chosen  # the last shares go on this thread

        threading.stack_size(256 * 1024)
        thread = threading.Thread(target=build)
        thread.start()
        thread.join()
        print(results[0])
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    total, test = json.loads(done.stdout)
    assert total > 100_000 * len('{"BinaryExpression":{"operator":"Add","left":')
    assert test > 100_000 * len('{"Condition":{"And":[')

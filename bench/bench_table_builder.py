"""A 200-step pipeline built from Python through TableBuilder, and its plan text from build_json,
beside the same pipeline built natively (bench/bench_dsl.cpp, run in the same session).

The Python pipeline takes the native benchmark's steps one for one: column operations, group-bys,
a join at a third and a fork with two branches at two thirds (the branches carry no steps of their
own here, and the weighted average of the group-by is a plain average). Expressions are made
before the timing starts: the figure is the cost of the table layer alone. The overhead per
operation is the Python figure less the native one.
"""

import json
import pathlib
import re
import subprocess
import sys
import timeit

import _voram_native as vn

STEPS = 200
NATIVE = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench" / "bench" / "bench_dsl"


def sources(view, columns):
    return vn.TableBuilder([vn.sql_column(c, "Float", view, f"SUM({c})") for c in columns])


def prepare():
    """Every expression the pipeline uses, made once."""
    e = {"region": vn.col("region"), "region_key": vn.col("region_key"), "price": vn.col("price")}
    for i in range(2 * STEPS):
        e[("c", i)] = vn.col("amount") * vn.lit_int(i)
        e[("f", i)] = vn.col("price") > vn.lit_int(i)
        e[("w", i)] = vn.lit_int(i)
    return e


def pipeline(e):
    tb = sources("sales", ["amount", "price", "qty", "region", "country"])
    steps, i = 0, 0
    while steps < STEPS:
        n = str(i)
        if steps == STEPS // 3:
            tb.join(sources("regions", ["region_key", "manager"]), "Left", [(e["region"], e["region_key"])], None)
        elif steps == 2 * STEPS // 3:
            context = tb.fork()
            context.add_branch().finish_branch().add_branch().finish_branch()
            context.union()
        else:
            case = i % 6
            if case == 0:
                tb.with_column("c" + n, e[("c", i)])
            elif case == 1:
                tb.filter(e[("f", i)])
            elif case == 2:
                tb.rename(f"c{i - 2}", "r" + n)
            elif case == 3:
                tb.drop(f"r{i - 1}")
            elif case == 4:
                tb.select_columns(["amount", "price", "qty", "region", "country"])
            elif i % 30 == 5:
                tb.group_by(["region", "country"], [("amount", "sum"), ("qty", "sum"), ("price", "avg")])
                tb.with_column("price", e["price"])
                steps += 1
            else:
                tb.with_column("w" + n, e[("w", i)])
        steps += 1
        i += 1
    return tb


def best_seconds(statement, number, repeat=7):
    return min(timeit.repeat(statement, number=number, repeat=repeat)) / number


def native_figures():
    """The native benchmark's microseconds: one operation, copy + build, compact JSON of the plan."""
    if not NATIVE.exists():
        sys.exit(f"{NATIVE} is missing: run scripts/bench.sh, which builds it first")
    out = subprocess.run([str(NATIVE)], capture_output=True, text=True, check=True).stdout
    figures = {}
    for label in ("one operation", "copy + build (as execute does)"):
        line = next(l for l in out.splitlines() if l.startswith(label))
        op_us, json_us = (float(x) for x in re.findall(r"([0-9.]+) us", line))
        figures[label] = op_us
        figures["compact JSON"] = json_us
    return figures


def main():
    e = prepare()
    made = pipeline(e)
    text = made.build_json()
    pipelines = 50
    per_pipeline = best_seconds(lambda: pipeline(e), number=pipelines)
    per_build_json = best_seconds(made.build_json, number=200)
    native = native_figures()

    py_op_us = per_pipeline / STEPS * 1e6
    native_op_us = native["one operation"]
    native_build_us = native["copy + build (as execute does)"] + native["compact JSON"]
    print(f"pipeline of {STEPS} steps from Python: {len(json.loads(text))} nodes, {len(text) / 1e3:.1f} kB of indented JSON")
    print(f"{'':34} {'python':>12} {'native':>12} {'ratio':>8}")
    print(f"{'one operation (us)':34} {py_op_us:12.2f} {native_op_us:12.2f} {py_op_us / native_op_us:8.2f}")
    print(f"{'pipelines per second':34} {1 / per_pipeline:12,.0f} {1e6 / (native_op_us * STEPS):12,.0f}"
          f" {(1 / per_pipeline) / (1e6 / (native_op_us * STEPS)):8.2f}")
    print(f"{'build_json per second':34} {1 / per_build_json:12,.0f} {1e6 / native_build_us:12,.0f}"
          f" {(1 / per_build_json) / (1e6 / native_build_us):8.2f}")
    print(f"Python layer overhead per operation: {py_op_us - native_op_us:.2f} us")
    print("(native build_json peer: copy + build + compact JSON of the native plan; build_json writes indented JSON)")


if __name__ == "__main__":
    main()

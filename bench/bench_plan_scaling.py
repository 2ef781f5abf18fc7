"""Plan building at scale, beside Polars building the same lazy plan in the same run.

Each figure is the median of paired rounds: in every round both sides build the same plan (a short
plan several times over, so that every timing is long enough to trust), the side that goes first
alternating, and the per-round ratio is Polars' time over this module's (above 1: this module is
faster). The spread is the lowest and highest per-round ratio. Expressions are made
as the steps need them, on both sides: the figure is what a user's program pays.

1. A pipeline of 10,000 steps (column steps, a group-by every 30 steps, a join and a fork every 500)
   and the same at 1,000 steps: the growth exponent log10(t(10,000) / t(1,000)) of each side.
2. 1,000 consecutive joins, each of a new two-column table, every joined column kept; 1,000
   consecutive forks of two branches, each united again, beside Polars' pipeline of 1,000 steps
   (Polars takes time doubling with every step to build a frame concatenated with itself).
3. The plan texts: build_json beside Polars' JSON serialisation of the same plans: the pipeline of
   10,000 steps without its forks, and a chain of 1,000 joins that keeps two columns after each join. Here the text
   of a join chain grows with the square of the joins at least: every joined table's name embeds
   the name of the table before it (the naming is part of the plan's form), and every column of a
   joined table names it.

Run through scripts/bench.sh, which installs Polars into the virtual environment (it is a peer of the
benchmark only, never of the tests).
"""

import gc
import math
import statistics
import sys
import time
import warnings

import polars as pl

import _voram_native as vn

ROUNDS = 7
COLUMNS = ["amount", "price", "qty", "region", "country"]


def steps(n, forks=True):
    """The step kinds of an n-step pipeline; both sides walk the same list."""
    out = []
    i = 0
    while len(out) < n:
        if i % 500 == 250:
            out.append(("join", i))
        elif i % 500 == 400 and forks:
            out.append(("fork", i))
        elif i % 30 == 29:
            out.append(("group_by", i))
        else:
            out.append((("with_column", "filter", "rename", "drop", "select", "sort")[i % 6], i))
        i += 1
    return out


# ---------------------------------------------------------------------------------------------
# This module


def ours_sources(view, columns):
    return vn.TableBuilder([vn.sql_column(c, "String" if c in ("region", "country", "region_key", "manager") else "Float", view, c)
                            for c in columns])


def ours_pipeline(kinds):
    t = ours_sources("sales", COLUMNS)
    for kind, i in kinds:
        if kind == "with_column":
            t.with_column(f"c{i}", vn.col("amount") * vn.lit_int(i))
        elif kind == "filter":
            t.filter(vn.col("price") > vn.lit_int(i))
        elif kind == "rename":
            t.rename(f"c{i - 2}", f"r{i}")
        elif kind == "drop":
            t.drop(f"r{i - 1}")
        elif kind == "select":
            t.select_columns(COLUMNS)
        elif kind == "sort":
            t.sort("amount")
        elif kind == "group_by":
            t.group_by(["region", "country"], [("amount", "sum"), ("qty", "sum"), ("price", "avg")])
        elif kind == "join":
            t.join(ours_sources("regions", ["region_key", "manager"]), "Left", [(vn.col("region"), vn.col("region_key"))], None)
            t.select_columns(COLUMNS)
        elif kind == "fork":
            context = t.fork()
            context.add_branch().finish_branch().add_branch().finish_branch()
            context.union()
    return t


def ours_join_chain(n, keep=None):
    t = ours_sources("facts", ["k", "a"])
    for i in range(n):
        right = vn.TableBuilder([vn.sql_column(f"k{i}", "Int", f"dim{i}", "k"), vn.sql_column(f"b{i}", "Int", f"dim{i}", "b")])
        t.join(right, "Left", [(vn.col("k"), vn.col(f"k{i}"))], None)
        if keep:
            t.select_columns(keep)
    return t


def ours_fork_chain(n):
    t = ours_sources("sales", COLUMNS)
    for _ in range(n):
        context = t.fork()
        context.add_branch().finish_branch().add_branch().finish_branch()
        context.union()
    return t


# ---------------------------------------------------------------------------------------------
# Polars


def polars_frame(columns):
    return pl.LazyFrame({c: pl.Series(c, [], dtype=pl.String if c in ("region", "country", "region_key", "manager") else pl.Float64)
                         for c in columns})


def polars_pipeline(kinds):
    lf = polars_frame(COLUMNS)
    for kind, i in kinds:
        if kind == "with_column":
            lf = lf.with_columns((pl.col("amount") * i).alias(f"c{i}"))
        elif kind == "filter":
            lf = lf.filter(pl.col("price") > i)
        elif kind == "rename":
            lf = lf.rename({f"c{i - 2}": f"r{i}"})
        elif kind == "drop":
            lf = lf.drop(f"r{i - 1}")
        elif kind == "select":
            lf = lf.select(COLUMNS)
        elif kind == "sort":
            lf = lf.sort("amount")
        elif kind == "group_by":
            lf = lf.group_by(["region", "country"]).agg(pl.col("amount").sum(), pl.col("qty").sum(), pl.col("price").mean())
        elif kind == "join":
            lf = lf.join(polars_frame(["region_key", "manager"]), left_on="region", right_on="region_key", how="left").select(COLUMNS)
        elif kind == "fork":
            lf = pl.concat([lf, lf])
    return lf


def polars_join_chain(n, keep=None):
    lf = pl.LazyFrame({"k": pl.Series("k", [], dtype=pl.Int64), "a": pl.Series("a", [], dtype=pl.Int64)})
    for i in range(n):
        right = pl.LazyFrame({f"k{i}": pl.Series(f"k{i}", [], dtype=pl.Int64), f"b{i}": pl.Series(f"b{i}", [], dtype=pl.Int64)})
        lf = lf.join(right, left_on="k", right_on=f"k{i}", how="left")
        if keep:
            lf = lf.select(keep)
    return lf


def polars_text(lf):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return lf.serialize(format="json")


# ---------------------------------------------------------------------------------------------
# Paired rounds


def seconds(fn):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = fn()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def repeated(fn, reps):
    def run():
        for _ in range(reps):
            fn()
    return run


def paired(ours, theirs, rounds=ROUNDS, reps=1):
    """Median seconds of each side and the per-round ratios (theirs / ours). With `reps`, each side
    builds `reps` times in a round (short builds), and a figure is the time of one."""
    mine, peer, ratios = [], [], []
    ours, theirs = repeated(ours, reps), repeated(theirs, reps)
    for r in range(rounds):
        if r % 2 == 0:
            a, _ = seconds(ours)
            b, _ = seconds(theirs)
        else:
            b, _ = seconds(theirs)
            a, _ = seconds(ours)
        a, b = a / reps, b / reps
        mine.append(a)
        peer.append(b)
        ratios.append(b / a)
    return statistics.median(mine), statistics.median(peer), ratios


def line(label, ours_s, peer_s, ratios):
    print(f"{label:44} {ours_s * 1e3:10.1f} {peer_s * 1e3:10.1f} {statistics.median(ratios):8.2f}"
          f"   [{min(ratios):.2f} .. {max(ratios):.2f}]")


def exponent(small, large, factor):
    return math.log(large / small) / math.log(factor)


def main():
    big, small, joins = 10_000, 1_000, 1_000
    if len(sys.argv) > 1 and sys.argv[1] == "--quick":
        big, small, joins = 2_000, 200, 200
    kinds_big, kinds_small = steps(big), steps(small)

    print(f"polars {pl.__version__}; {ROUNDS} paired rounds; ratio = polars / this module (> 1: this module faster)")
    print(f"{'':44} {'ours ms':>10} {'polars ms':>10} {'ratio':>8}   [spread]")
    big_ours, big_peer, big_ratios = paired(lambda: ours_pipeline(kinds_big), lambda: polars_pipeline(kinds_big))
    line(f"pipeline of {big:,} steps", big_ours, big_peer, big_ratios)
    small_ours, small_peer, small_ratios = paired(lambda: ours_pipeline(kinds_small), lambda: polars_pipeline(kinds_small),
                                                  reps=big // small)
    line(f"pipeline of {small:,} steps", small_ours, small_peer, small_ratios)
    factor = big / small
    print(f"growth exponent {small:,} -> {big:,} steps: ours {exponent(small_ours, big_ours, factor):.2f},"
          f" polars {exponent(small_peer, big_peer, factor):.2f}")

    chain_ours, chain_peer, chain_ratios = paired(lambda: ours_join_chain(joins), lambda: polars_join_chain(joins))
    line(f"{joins:,} consecutive joins", chain_ours, chain_peer, chain_ratios)
    half_ours, half_peer, _ = paired(lambda: ours_join_chain(joins // 2), lambda: polars_join_chain(joins // 2), reps=2)
    print(f"growth exponent {joins // 2:,} -> {joins:,} joins: ours {exponent(half_ours, chain_ours, 2):.2f},"
          f" polars {exponent(half_peer, chain_peer, 2):.2f}")

    # Polars builds a frame concatenated with itself in time doubling with every such step, so its
    # peer figure here is its pipeline of as many steps.
    forks = joins
    kinds_forks = steps(forks)
    fork_ours, fork_peer, fork_ratios = paired(lambda: ours_fork_chain(forks), lambda: polars_pipeline(kinds_forks))
    line(f"{forks:,} consecutive forks (peer: {forks:,} steps)", fork_ours, fork_peer, fork_ratios)
    half_ours, _, _ = paired(lambda: ours_fork_chain(forks // 2), lambda: None, reps=2)
    print(f"growth exponent {forks // 2:,} -> {forks:,} forks: ours {exponent(half_ours, fork_ours, 2):.2f}")

    # Polars writes a plan that reads one frame twice (the fork) with that frame twice: the text of
    # forks in a row doubles with each, so the plans whose text is measured have no fork.
    unforked = steps(big, forks=False)
    plan, lazy = ours_pipeline(unforked), polars_pipeline(unforked)
    text_ours, text_peer, text_ratios = paired(plan.build_json, lambda: polars_text(lazy))
    line(f"plan text of {big:,} steps (no fork)", text_ours, text_peer, text_ratios)
    print(f"  {len(plan.build_json()) / 1e6:.1f} MB indented here, {len(polars_text(lazy)) / 1e6:.1f} MB from polars")
    # The text of a chain keeping every column grows with the cube of the joins here (each of the k
    # columns of the k-th joined table names it, a name of length proportional to k): the chain
    # whose text is measured keeps two columns after every join.
    keep = ["k", "a"]
    chain, chain_lazy = ours_join_chain(joins, keep), polars_join_chain(joins, keep)
    chain_text_ours, chain_text_peer, chain_text_ratios = paired(chain.build_json, lambda: polars_text(chain_lazy))
    line(f"plan text of {joins:,} joins keeping 2 columns", chain_text_ours, chain_text_peer, chain_text_ratios)
    print(f"  {len(chain.build_json()) / 1e6:.1f} MB indented here, {len(polars_text(chain_lazy)) / 1e6:.1f} MB from polars")


if __name__ == "__main__":
    main()

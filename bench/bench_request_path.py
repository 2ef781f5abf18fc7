"""The request path's round trip: this build of _voram_native beside an earlier one, in one run.

Each build runs in an interpreter of its own (two builds of one module cannot share a process)
against one stand-in engine on 127.0.0.1 (keep-alive, a small JSON answer), with a temporary HOME
that holds no voramctl login. A round times `--calls` round trips of execute_nodes with a
20-column plan, as build_json writes it; the rounds alternate which build runs first. Each line
prints the medians of both sides and the median and spread (lowest and highest round) of the
per-round ratio "this build's speed / the earlier build's speed" (above 1: this build is faster).

The cases: an engine URL without "@" (shown unparsed) and one with "user:password@" (masked where
it shows), each with the module's INFO records dropped by the level cache, and with them delivered
to a handler that formats them.

Usage: bench_request_path.py --before DIR [--rounds N] [--calls N]
  DIR holds the earlier build's _voram_native*.so; scripts/bench.sh builds one from the revision
  named by VORAM_BENCH_BEFORE. This build is the one the interpreter imports (the .venv's).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap

from bench_answers import NODES_JSON, STUB, paired

WORKER = textwrap.dedent("""
    import logging, sys, time
    folder, port, nodes = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if folder != "-":
        sys.path.insert(0, folder)
    import _voram_native as vn

    class Formatting(logging.Handler):
        def emit(self, record):
            record.getMessage()

    logger = logging.getLogger("_voram_native")
    logger.propagate = False
    logger.addHandler(Formatting())
    urls = {"plain": f"http://127.0.0.1:{port}", "userinfo": f"http://svc:Winter-2024@127.0.0.1:{port}"}
    configs = {name: vn.VoramConfig(url=url) for name, url in urls.items()}
    print(vn.__file__, flush=True)
    for line in sys.stdin:
        url, records, calls = line.split()
        logger.setLevel(logging.INFO if records == "info" else logging.WARNING)
        vn.reset_native_log_filter()
        config = configs[url]
        vn.execute_nodes(nodes, "small", config=config)
        start = time.perf_counter()
        for _ in range(int(calls)):
            vn.execute_nodes(nodes, "small", config=config)
        print((time.perf_counter() - start) / int(calls), flush=True)
""")


class Worker:
    def __init__(self, folder, port, env):
        self.process = subprocess.Popen([sys.executable, "-c", WORKER, folder, str(port), NODES_JSON], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.module = self.process.stdout.readline().strip()

    def round(self, url, records, calls):
        self.process.stdin.write(f"{url} {records} {calls}\n")
        self.process.stdin.flush()
        return float(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", help="a folder holding the earlier build's _voram_native*.so")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--calls", type=int, default=3000)
    options = parser.parse_args()
    if not options.before:
        print("no earlier build to compare with: name its revision in VORAM_BENCH_BEFORE (scripts/bench.sh), "
              "or give --before DIR")
        return
    rounds = max(5, options.rounds)
    folder = tempfile.mkdtemp(prefix="bench_request_path_")
    with open(os.path.join(folder, "small"), "wb") as f:
        f.write(b'{"result":{"rows":[[1,2.5,"a"],[2,3.5,"b"]]}}')
    home = tempfile.mkdtemp(prefix="bench_request_path_home_")
    env = {k: v for k, v in os.environ.items()
           if not k.upper().startswith("VORAM_API_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env["HOME"] = home
    stub = subprocess.Popen([sys.executable, "-c", STUB, folder], stdout=subprocess.PIPE, text=True)
    workers = []
    try:
        port = int(stub.stdout.readline())
        after, before = Worker("-", port, env), Worker(os.path.abspath(options.before), port, env)
        workers = [after, before]
        print(f"this build: {after.module}\nearlier build: {before.module}\n"
              f"{rounds} alternating rounds of {options.calls} round trips; ratio = this build's speed / the "
              "earlier build's", flush=True)
        for url, shown in (("plain", "URL without @"), ("userinfo", "URL with user:password@")):
            for records in ("dropped", "info"):
                pairs = paired(rounds, lambda: after.round(url, records, options.calls),
                               lambda: before.round(url, records, options.calls))
                ratios = [b / a for a, b in pairs]
                print(f"{shown + ', records ' + records:<44} this {statistics.median(a for a, _ in pairs) * 1e6:7.1f} us"
                      f"   earlier {statistics.median(b for _, b in pairs) * 1e6:7.1f} us   ratio "
                      f"{statistics.median(ratios):5.2f} (spread {min(ratios):.2f}-{max(ratios):.2f})", flush=True)
    finally:
        for worker in workers:
            worker.close()
        stub.terminate()
        stub.wait()


if __name__ == "__main__":
    main()

"""Engine answers into Python objects, and the request path, each beside its peer in the same run.

A stand-in engine runs in a child process on 127.0.0.1 (HTTP/1.1, keep-alive, Content-Length on
every answer) and serves answers generated here, chosen by the request's target node name:

- "arrays": {"result":[[...],...]}, 454,000 rows of ints, floats, strings, nulls and booleans, in
  compact JSON;
- "objects": the same rows as objects keyed by column name;
- "csv": the same rows as CSV text;
- "parquet": the same rows as Parquet bytes written by pyarrow;
- "small": a small JSON answer; "slow": the small answer after a 100 ms wait.

Every figure is measured in paired rounds that alternate which side runs first; each line prints
the medians of both sides, the median of the per-round ratio "project speed / peer speed" (above
1: the project is faster, for memory: the project uses less) and that ratio's spread (lowest and
highest round).

"Transfer taken out" times the project's conversion on its own: the time of execute_nodes asking
for the answer as JSON (or CSV), less the time of the same request asking for the same answer
body as bytes (output_format "parquet": the same transfer and one copy into a bytes object), plus
the time of that one copy. The peers (orjson.loads, json.loads, bytes.decode) convert the same
body already in memory. The project keeps the cycle collector out of a conversion (nothing it
makes can be garbage before it ends), which leaves the containers it made to the next collection
of the young generations: the line "with the young collection after it" times that collection
with the call, on both sides.

Memory is measured in a fresh interpreter per measurement: the resident set is read after a warm
request, the peak (VmHWM, reset first) and the resident set while the result is still held are
read after the call, both less that baseline.

Usage: bench_answers.py [--rounds N] [--quick]  (--quick: a tenth of the rows, for a trial run)
"""

import argparse
import csv
import gc
import http.client
import io
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import orjson
import pyarrow as pa
import pyarrow.parquet as pq
import requests

import _voram_native as vn

PATH = "/api/v1/calculate/single"
HEADERS = {"Content-Type": "application/json", "Accept": "application/json"}

STUB = textwrap.dedent("""
    import os, sys, time
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    folder = sys.argv[1]
    BODIES = {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}
    TYPES = {"csv": "text/csv", "parquet": "application/parquet"}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            # The target's name, found without parsing the whole plan.
            start = body.index(b'"target_node_name":"') + 20
            target = body[start:body.index(b'"', start)].decode()
            if target == "slow":
                time.sleep(0.1)
                target = "small"
            answer = BODIES[target]
            self.send_response(200)
            self.send_header("Content-Type", TYPES.get(target, "application/json"))
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128

    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
""")

# A small plan: 20 source columns, as build_json would write them.
NODES = [
    {"name": f"col_{i}", "spec": {"type": "SqlValueNode", "sql_projection": f"SUM(amount_{i})",
                                  "data_view_name": "sales", "data_type": "Float", "column_name": None}}
    for i in range(20)
]
NODES_JSON = json.dumps(NODES, indent=2)

COLUMNS = ["id", "customer", "region", "category", "amount", "discount", "ratio", "quantity", "active", "note"]
REGIONS = ["North", "South", "East", "West", "Zürich", "São Paulo", "Kraków", "Île-de-France"]
CATEGORIES = ["hardware", "software", "services", "support", "training", "licences"]
NOTES = [None] * 6 + ["rush order", "gift \"wrap\"", "call before\ndelivery", "ok"]


def make_rows(count):
    rnd = random.Random(12)
    rows = []
    for i in range(count):
        rows.append([
            100000 + i,
            f"customer-{rnd.randrange(1_000_000):06d}",
            REGIONS[rnd.randrange(len(REGIONS))],
            CATEGORIES[rnd.randrange(len(CATEGORIES))],
            round(rnd.uniform(0, 100000), 2),
            round(rnd.uniform(0, 0.5), 3),
            rnd.random(),
            rnd.randrange(-1000, 100000),
            rnd.random() < 0.5,
            NOTES[rnd.randrange(len(NOTES))],
        ])
    return rows


def make_answers(folder, row_count):
    rows = make_rows(row_count)
    # Compact, as an engine writes its answers.
    compact = {"ensure_ascii": False, "separators": (",", ":")}
    bodies = {
        "arrays": json.dumps({"result": rows}, **compact).encode(),
        "objects": json.dumps({"result": [dict(zip(COLUMNS, r)) for r in rows]}, **compact).encode(),
        "small": json.dumps({"result": {"rows": [[1, 2.5, "a"], [2, 3.5, "b"]]}}, **compact).encode(),
    }
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows([COLUMNS] + rows)
    bodies["csv"] = text.getvalue().encode()
    table = pa.Table.from_pylist([dict(zip(COLUMNS, r)) for r in rows])
    sink = io.BytesIO()
    pq.write_table(table, sink)
    bodies["parquet"] = sink.getvalue()
    for name, body in bodies.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)
    return bodies


def request_body(target):
    return json.dumps({"graph_nodes": NODES, "target_node_name": target, "params": {}},
                      separators=(",", ":")).encode()


def timed(call, collect=False):
    """Seconds of one call; with `collect`, the collection of the young generations that the
    call leaves to be done is timed with it."""
    gc.collect()
    start = time.perf_counter()
    result = call()
    if collect:
        gc.collect(1)
    elapsed = time.perf_counter() - start
    del result
    gc.collect()
    return elapsed


def paired(rounds, ours, peer):
    """Per round (alternating which runs first): (ours, peer) from the two callables."""
    pairs = []
    for r in range(rounds):
        if r % 2 == 0:
            a = ours()
            b = peer()
        else:
            b = peer()
            a = ours()
        pairs.append((a, b))
    return pairs


def report(label, pairs, unit, scale, peer_name, lower_is_better=True):
    ours = [a for a, _ in pairs]
    peer = [b for _, b in pairs]
    ratios = [(b / a if lower_is_better else a / b) for a, b in pairs]
    print(f"{label:<48} project {statistics.median(ours) * scale:9.1f} {unit}   "
          f"{peer_name} {statistics.median(peer) * scale:9.1f} {unit}   "
          f"ratio {statistics.median(ratios):5.2f} (spread {min(ratios):.2f}-{max(ratios):.2f})", flush=True)


MEMORY_SCRIPT = textwrap.dedent("""
    import gc, json, sys
    side, port, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    url = f"http://127.0.0.1:{port}"

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    def reset_peak():
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")

    nodes = json.dumps(%(nodes)r)
    if side == "project":
        import _voram_native as vn
        config = vn.VoramConfig(url=url)
        vn.execute_nodes(nodes, "small", config=config)
        run = lambda: vn.execute_nodes(nodes, target, config=config)
    else:
        import orjson, requests
        session = requests.Session()
        headers = {"Content-Type": "application/json", "Accept": "application/json"}
        body = lambda t: json.dumps({"graph_nodes": json.loads(nodes), "target_node_name": t,
                                     "params": {}}, separators=(",", ":")).encode()
        orjson.loads(session.post(url + %(path)r, data=body("small"), headers=headers).content)
        big = body(target)
        def run():
            response = session.post(url + %(path)r, data=big, headers=headers)
            value = orjson.loads(response.content)["result"]
            return value
    gc.collect()
    base = status("VmRSS")
    reset_peak()
    result = run()
    peak = status("VmHWM") - base
    gc.collect()
    held = status("VmRSS") - base
    print(peak, held)
""") % {"nodes": NODES, "path": PATH}


def memory(port, side, target):
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, side, str(port), target],
                         capture_output=True, text=True, check=True).stdout
    peak, held = (int(x) for x in out.split())
    return peak, held


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    options = parser.parse_args()
    rounds = max(5, options.rounds)
    row_count = 45_400 if options.quick else 454_000

    folder = tempfile.mkdtemp(prefix="bench_answers_")
    bodies = make_answers(folder, row_count)
    print(f"{row_count} rows: arrays {len(bodies['arrays']) / 1e6:.1f} MB, objects {len(bodies['objects']) / 1e6:.1f} MB, "
          f"csv {len(bodies['csv']) / 1e6:.1f} MB, parquet {len(bodies['parquet']) / 1e6:.1f} MB; "
          f"{rounds} paired rounds; ratio = project speed / peer speed", flush=True)
    stub = subprocess.Popen([sys.executable, "-c", STUB, folder], stdout=subprocess.PIPE, text=True)
    try:
        port = int(stub.stdout.readline())
        url = f"http://127.0.0.1:{port}"
        config = vn.VoramConfig(url=url)
        connection = http.client.HTTPConnection("127.0.0.1", port)
        session = requests.Session()

        def execute(target, fmt="json"):
            return lambda: vn.execute_nodes(NODES_JSON, target, config=config, output_format=fmt)

        def requests_post(target):
            body = request_body(target)
            return lambda: session.post(url + PATH, data=body, headers=HEADERS).content

        # Results agree before anything is timed.
        for target in ("arrays", "objects"):
            assert execute(target)() == orjson.loads(bodies[target])["result"]
        assert execute("csv", "csv")() == bodies["csv"].decode()
        assert execute("parquet", "parquet")() == bodies["parquet"]

        # --- answers into Python, transfer taken out
        for target in ("arrays", "objects"):
            body = bodies[target]
            copy = bytearray(body)

            def project(target=target, copy=copy, collect=False):
                return (timed(execute(target), collect) - timed(execute(target, "parquet"))
                        + timed(lambda: bytes(copy)))

            label = f"rows as {target} -> Python (transfer taken out)"
            report(label, paired(rounds, project, lambda: timed(lambda: orjson.loads(body))), "ms", 1e3,
                   "orjson.loads")
            report(label, paired(rounds, project, lambda: timed(lambda: json.loads(body))), "ms", 1e3, "json.loads")
            # The project keeps the cycle collector out of a conversion: here both sides pay the
            # young collection that follows it.
            report("  the same, with the young collection after it",
                   paired(rounds, lambda: project(collect=True), lambda: timed(lambda: orjson.loads(body), True)),
                   "ms", 1e3, "orjson.loads")

        csv_copy = bytearray(bodies["csv"])

        def csv_project():
            return timed(execute("csv", "csv")) - timed(execute("csv", "parquet")) + timed(lambda: bytes(csv_copy))

        # The conversion is small beside the transfer it is taken out of: more rounds.
        report("CSV answer -> str (transfer taken out)",
               paired(3 * rounds, csv_project, lambda: timed(lambda: bodies["csv"].decode())), "ms", 1e3,
               "bytes.decode")
        post = requests_post("csv")
        report("CSV answer -> str, whole request",
               paired(rounds, lambda: timed(execute("csv", "csv")), lambda: timed(lambda: post().decode())), "ms",
               1e3, "requests+decode")

        # --- whole requests, transfer included
        for target in ("arrays", "objects"):
            post = requests_post(target)
            report(f"rows as {target}, whole request",
                   paired(rounds, lambda: timed(execute(target)),
                          lambda: timed(lambda: orjson.loads(post())["result"])), "ms", 1e3, "requests+orjson")
        post = requests_post("parquet")
        report("Parquet answer -> bytes, whole request",
               paired(rounds, lambda: timed(execute("parquet", "parquet")), lambda: timed(post)), "ms", 1e3, "requests")
        parquet = bodies["parquet"]
        report("  (reference: pyarrow reads those bytes into rows)",
               paired(rounds, lambda: timed(execute("objects")),
                      lambda: timed(lambda: pq.read_table(pa.BufferReader(parquet)).to_pylist())),
               "ms", 1e3, "pyarrow")

        # --- memory, rows as objects
        pairs = paired(rounds, lambda: memory(port, "project", "objects"), lambda: memory(port, "peer", "objects"))
        report("peak memory added, rows as objects", [(a[0], b[0]) for a, b in pairs], "MB", 1e-6, "requests+orjson")
        report("memory held after, with the result", [(a[1], b[1]) for a, b in pairs], "MB", 1e-6, "requests+orjson")

        # --- small plan, one round trip each
        small_body = request_body("small")
        headers = dict(HEADERS)

        def small_project(n=1500):
            call = execute("small")
            call()
            start = time.perf_counter()
            for _ in range(n):
                call()
            return (time.perf_counter() - start) / n

        def small_peer(n=1500):
            def call():
                connection.request("POST", PATH, body=small_body, headers=headers)
                return json.loads(connection.getresponse().read())["result"]
            call()
            start = time.perf_counter()
            for _ in range(n):
                call()
            return (time.perf_counter() - start) / n

        assert execute("small")() == json.loads(bodies["small"])["result"]
        report("small plan, one round trip", paired(rounds, small_project, small_peer), "us", 1e6,
               "http.client keep-alive")

        # --- 32 threads against an engine that waits 100 ms
        def in_threads(call):
            barrier = threading.Barrier(33)
            done = []

            def worker():
                barrier.wait()
                call()
                done.append(time.perf_counter())

            threads = [threading.Thread(target=worker) for _ in range(32)]
            for t in threads:
                t.start()
            barrier.wait()
            start = time.perf_counter()
            for t in threads:
                t.join()
            return max(done) - start

        local = threading.local()

        def slow_peer():
            if not hasattr(local, "connection"):
                local.connection = http.client.HTTPConnection("127.0.0.1", port)
            local.connection.request("POST", PATH, body=request_body("slow"), headers=HEADERS)
            return json.loads(local.connection.getresponse().read())["result"]

        in_threads(execute("slow"))
        in_threads(slow_peer)
        pairs = paired(rounds, lambda: in_threads(execute("slow")), lambda: in_threads(slow_peer))
        report("32 threads, engine waits 100 ms (goal <= 150 ms)", pairs, "ms", 1e3, "http.client threads")
    finally:
        stub.terminate()
        stub.wait()


if __name__ == "__main__":
    main()

"""Build a plan with the pipeline API and execute it.

The calculation engine is a remote service. So that this example runs anywhere, it starts a small
stand-in engine on 127.0.0.1 that answers each calculation with a summary of the plan it received
(a real engine returns the target node's rows). Point `url` at a real engine to run it for real.
"""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import _voram_native as vn


class StandInEngine(BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        answer = {
            "result": {
                "target": body["target_node_name"],
                "node_kinds": [node["spec"]["type"] for node in body["graph_nodes"]],
                "params": body["params"],
            }
        }
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def build_plan():
    sources = [
        vn.sql_column("amount", vn.DataType.Float, "sales", "SUM(amount)"),
        vn.sql_column("region", "String", "sales", "region"),
        vn.sql_column("year", vn.DataType.Int, "sales", "year"),
    ]
    plan = vn.TableBuilder(sources)
    plan.filter(vn.col("year") >= vn.lit_int(2024))
    plan.with_column(
        "size",
        vn.when_condition(vn.col("amount") > vn.lit_float(1000.0))
        .then("large")
        .otherwise("small"),
    )
    plan.sort({"column": "amount", "order": "desc"}).limit(10)
    return plan


def main():
    engine = ThreadingHTTPServer(("127.0.0.1", 0), StandInEngine)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{engine.server_address[1]}"
    try:
        plan = build_plan()
        print("columns:", plan.list_current_columns())
        print("plan as JSON (first lines):")
        print("\n".join(plan.build_json().splitlines()[:12]), "\n  ...")
        result = plan.execute(params={"market": "EU"}, url=url)
        print("engine answered:", result)
    finally:
        engine.shutdown()


if __name__ == "__main__":
    main()

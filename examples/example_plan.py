"""A worked example: describe a calculation as a plan, look at its JSON, run it, read the rows.

The engine is a remote service; nothing is calculated locally. So that the example runs anywhere, it
starts a stand-in engine on 127.0.0.1 that speaks the engine's HTTP API (one POST per calculation to
/api/v1/calculate/single) and answers with the rows a real engine would compute for this example's
targets. To run the plans on a real engine, leave the stand-in out and configure the URL and the
credentials as the README's "Connecting to an engine" says.

Run it with ./scripts/example.sh, which builds and installs the module first.
"""

import csv
import io
import json
import logging
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import _voram_native as vn

Float, String = vn.DataType.Float, vn.DataType.String
QUARTERS = ["q1", "q2", "q3", "q4"]


# ------------------------------------------------------------------------------------- the plans


def revenue_rows():
    """One row per region, product and quarter, read from the engine's data view "sales"."""
    sales = vn.TableBuilder(
        [vn.sql_column("region", String, "sales", "region"),
         vn.sql_column("product", String, "sales", "product")]
        + [vn.sql_column(q, Float, "sales", f"SUM(revenue) FILTER (WHERE quarter = {q[1]})") for q in QUARTERS])
    # Unpivot: the four quarter columns become rows, their name in "quarter", their value in "revenue".
    unpivot = sales.unpivot_builder()
    unpivot.add_retained_columns(["region", "product"])
    unpivot.add_column_mapping_by_type(QUARTERS, Float, "revenue")
    unpivot.with_write_unpivoted_column_name("quarter")
    return unpivot.into_table()


def region_attainment():
    """Each region's revenue against its annual target, marked on track or behind, best first."""
    plan = revenue_rows().group_by("region", [("revenue", "sum")])
    # A source column is a node named after its column, so each name stands for one column of one
    # data view: the targets' region gets a name of its own.
    targets = vn.TableBuilder([vn.sql_column("target_region", String, "targets", "region"),
                               vn.sql_column("target", Float, "targets", "annual_target")])
    plan.join(targets, vn.JoinMode.Left, [(vn.col("region"), vn.col("target_region"))], None)
    plan.drop("target_region").with_column("attainment", vn.col("revenue") / vn.col("target"))

    # Partition: each branch takes the rows of its condition, the last one the remaining rows.
    status = plan.partition()
    on_track = status.create_branch(vn.col("attainment") >= vn.lit_float(1.0))
    on_track.with_column("status", vn.lit_str("on track")).finish_branch()
    status.branch_remaining().with_column("status", vn.lit_str("behind")).finish_branch()
    plan = status.union()

    return plan.sort({"column": "attainment", "order": "desc"}).set_table_name("region_attainment")


def revenue_tree():
    """A breakdown: total revenue, per region, and per product within each region, as one
    parent-child table (NODE_ID, PARENT_NODE_ID, LEVEL_VALUE, ...)."""
    breakdown = revenue_rows().breakdown("revenue_tree", ["region", "product"], [("revenue", "sum")])
    return breakdown.to_table_builder()


# ------------------------------------------------------------------------------ running them


def show(rows):
    """Prints a list of row dicts as an aligned table."""
    columns = list(rows[0])
    cells = [[f"{row[c]:.4g}" if isinstance(row[c], float) else str(row[c]) for c in columns] for row in rows]
    widths = [max(len(c), *(len(line[i]) for line in cells)) for i, c in enumerate(columns)]
    for line in [columns] + cells:
        print("  " + "  ".join(text.ljust(width) for text, width in zip(line, widths)))


def main():
    # The module's records (a client built, each request) go to Python's logging.
    logging.basicConfig(stream=sys.stdout, format="  log %(name)s %(levelname)s: %(message)s")
    logging.getLogger("_voram_native").setLevel(logging.INFO)
    vn.reset_native_log_filter()

    engine = StandInEngine.start()
    # A static token is sent exactly as written, so it carries its scheme.
    config = vn.VoramConfig(url=engine.url, auth_token="Bearer example-token", timeout_seconds=30)
    try:
        plan = region_attainment()
        print(f"The plan {plan.current_table_name()!r} gives the columns {plan.list_current_columns()}.")
        nodes = json.loads(plan.build_json())  # the node list that is sent, as indented JSON text
        print(f"Its {len(nodes)} nodes, in the order they are sent:")
        for node in nodes:
            print(f"  {node['spec']['type']:<14} {node['name']}")
        print("and the JSON of its first source column:")
        source = next(node for node in nodes if node["spec"]["type"] == "SqlValueNode")
        print("  " + json.dumps(source, indent=2).replace("\n", "\n  "))

        print("\nexecute() answers JSON: one dict per row")
        rows = plan.execute(params={"year": 2024}, config=config)
        show(rows)

        # A plan kept as JSON text (as a service stores it) runs with execute_nodes, its target
        # named; this one answers CSV text.
        nodes_json = revenue_tree().build_json()
        print("\nexecute_nodes(..., output_format='csv') answers text")
        text = vn.execute_nodes(nodes_json, "revenue_tree", params={"year": 2024}, config=config,
                                output_format="csv")
        print(text, end="")
    finally:
        engine.stop()


# ---------------------------------------------------------------------------- the stand-in engine

# What a real engine computes for each target of this example from its data views.
ANSWERS = {
    "region_attainment": [
        {"region": "North", "revenue": 940.0, "target": 900.0, "attainment": 1.0444, "status": "on track"},
        {"region": "West", "revenue": 1240.0, "target": 1200.0, "attainment": 1.0333, "status": "on track"},
        {"region": "South", "revenue": 670.0, "target": 800.0, "attainment": 0.8375, "status": "behind"},
    ],
    "revenue_tree": [
        dict(zip(["revenue", "LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME", "NODE_ORDER",
                  "NODE_ORDER_PATH"], row))
        for row in [
            (2850.0, 0, "totals", "root", None, "root", 1, "1"),
            (940.0, 1, "region", "root:North", "root", "North", 1, "1.1"),
            (670.0, 1, "region", "root:South", "root", "South", 2, "1.2"),
            (1240.0, 1, "region", "root:West", "root", "West", 3, "1.3"),
            (565.0, 2, "product", "root:North:Widgets", "root:North", "Widgets", 1, "1.1.1"),
            (375.0, 2, "product", "root:North:Gadgets", "root:North", "Gadgets", 2, "1.1.2"),
            (400.0, 2, "product", "root:South:Widgets", "root:South", "Widgets", 1, "1.2.1"),
            (270.0, 2, "product", "root:South:Gadgets", "root:South", "Gadgets", 2, "1.2.2"),
            (820.0, 2, "product", "root:West:Widgets", "root:West", "Widgets", 1, "1.3.1"),
            (420.0, 2, "product", "root:West:Gadgets", "root:West", "Gadgets", 2, "1.3.2"),
        ]
    ],
}


class StandInEngine(BaseHTTPRequestHandler):
    """Answers a calculation with the target's rows: as {"result": rows} for JSON, or as CSV text."""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        target = body["target_node_name"]
        accept = self.headers.get("Accept", "application/json")
        if self.path != "/api/v1/calculate/single":
            return self.answer(404, "text/plain", b"no such endpoint")
        if target not in {node["name"] for node in body["graph_nodes"]}:
            return self.answer(400, "text/plain", f"target {target!r} is no node of the plan".encode())
        if target not in ANSWERS:
            return self.answer(404, "text/plain", f"the stand-in has no rows for {target!r}".encode())
        rows = ANSWERS[target]
        if accept == "application/json":
            return self.answer(200, accept, json.dumps({"result": rows}).encode())
        if accept == "text/csv":
            out = io.StringIO()
            writer = csv.DictWriter(out, fieldnames=list(rows[0]), lineterminator="\n")
            writer.writeheader()
            writer.writerows(rows)
            return self.answer(200, accept, out.getvalue().encode())
        return self.answer(406, "text/plain", b"the stand-in answers JSON and CSV only")

    def answer(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

    @classmethod
    def start(cls):
        server = ThreadingHTTPServer(("127.0.0.1", 0), cls)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        server.url = f"http://127.0.0.1:{server.server_address[1]}"
        server.stop = server.shutdown
        return server


if __name__ == "__main__":
    main()

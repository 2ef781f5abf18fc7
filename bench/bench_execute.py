"""Round trips per second of execute_nodes beside the same POST made with http.client.

An engine stub runs in a child process on 127.0.0.1 (HTTP/1.1, keep-alive) and answers every
request with a small JSON result. Both clients send the same plan of 20 nodes in the same run:
execute_nodes (parse the node list, write the body, send, read and convert the answer) and a
keep-alive http.client connection posting the equivalent body and decoding the JSON answer. The
ratio is execute_nodes' rate over http.client's (above 1: execute_nodes is faster).
"""

import http.client
import json
import subprocess
import sys
import textwrap
import time

import _voram_native as vn

STUB = textwrap.dedent("""
    import sys
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    ANSWER = b'{"result": {"rows": [[1, 2.5, "a"], [2, 3.5, "b"]]}}'

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(ANSWER)))
            self.end_headers()
            self.wfile.write(ANSWER)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()
""")

NODES = [
    {"name": f"col_{i}", "spec": {"type": "SqlValueNode", "sql_projection": f"SUM(amount_{i})",
                                  "data_view_name": "sales", "data_type": "Float", "column_name": None}}
    for i in range(20)
]
NODES_JSON = json.dumps(NODES, indent=2)
BODY = json.dumps({"graph_nodes": NODES, "target_node_name": "col_19", "params": {}}, separators=(",", ":")).encode()
PATH = "/api/v1/calculate/single"


def rate(call, seconds=1.5):
    call()  # warm up: connection, client and runtime made
    count, start = 0, time.perf_counter()
    while True:
        for _ in range(50):
            call()
        count += 50
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def main():
    stub = subprocess.Popen([sys.executable, "-c", STUB], stdout=subprocess.PIPE, text=True)
    try:
        port = int(stub.stdout.readline())
        config = vn.VoramConfig(url=f"http://127.0.0.1:{port}")
        connection = http.client.HTTPConnection("127.0.0.1", port)
        headers = {"Content-Type": "application/json", "Accept": "application/json"}

        def native():
            return vn.execute_nodes(NODES_JSON, "col_19", config=config)

        def python():
            connection.request("POST", PATH, body=BODY, headers=headers)
            return json.loads(connection.getresponse().read())["result"]

        assert native() == python()
        native_rate = rate(native)
        python_rate = rate(python)
        print(f"execute_nodes round trips/s: {native_rate:10.0f}")
        print(f"http.client   round trips/s: {python_rate:10.0f}")
        print(f"ratio (execute_nodes / http.client): {native_rate / python_rate:.2f}")
    finally:
        stub.terminate()
        stub.wait()


if __name__ == "__main__":
    main()

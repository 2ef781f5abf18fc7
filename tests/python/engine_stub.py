"""A stand-in for the calculation engine and an OAuth provider: a real HTTP server on 127.0.0.1.

Every request is recorded; the answer comes from `stub.reply` (a callable taking the recorded
request and returning (status, headers, body), or `DROP` to close the connection without an
answer) or from the fixed answer set with `answer`.
"""

import contextlib
import json
import logging
import os
import ssl
import subprocess
import sys
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import _voram_native as vn

# A reply that closes the connection after the request was read, without answering.
DROP = object()


@dataclass
class Recorded:
    method: str
    path: str
    headers: dict  # lower-case names; a repeated name keeps the last value
    raw_headers: list  # (name, value) pairs as received
    body: bytes

    def json(self):
        return json.loads(self.body)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):  # keep test output quiet
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        raw = [(k, v) for k, v in self.headers.raw_items()]
        request = Recorded(self.command, self.path, {k.lower(): v for k, v in raw}, raw, body)
        stub = self.server.stub
        with stub.lock:
            stub.requests.append(request)
        reply = stub.reply(request) if stub.reply else stub.fixed
        if reply is DROP:
            self.close_connection = True
            return
        status, headers, payload = reply
        if isinstance(payload, str):
            payload = payload.encode()
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        if stub.close_after_answer:
            # As a server whose keep-alive time ran out: the connection ends without notice.
            self.close_connection = True

    do_GET = _serve
    do_POST = _serve


class _Server(ThreadingHTTPServer):
    # Room for bursts of concurrent connections (many threads making their first request).
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that hangs up before its answer (a request that timed out) is counted, not printed.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLEOFError)):
            with self.stub.lock:
                self.stub.hangups += 1
        else:
            super().handle_error(request, client_address)


class Stub:
    def __init__(self, tls_files=None):
        self.requests = []
        self.hangups = 0
        self.lock = threading.Lock()
        self.reply = None
        self.fixed = (200, {"Content-Type": "application/json"}, b'{"result": null}')
        self.close_after_answer = False
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.server.stub = self
        scheme = "http"
        if tls_files:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls_files)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.02,), daemon=True)
        self.thread.start()

    def answer(self, status=200, body=b'{"result": null}', content_type="application/json"):
        headers = {"Content-Type": content_type} if content_type else {}
        self.fixed = (status, headers, body)

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value).encode())

    @contextlib.contextmanager
    def request_in_flight(self, run):
        """Runs `run()` on another thread and keeps the request it makes waiting at the stub while
        the body runs; then answers {"result": "done"} and joins the thread. Yields the list that
        receives what `run()` returned."""
        arrived, release = threading.Event(), threading.Event()

        def reply(request):
            arrived.set()
            release.wait(10)
            return 200, {"Content-Type": "application/json"}, b'{"result": "done"}'

        self.reply = reply
        results = []
        worker = threading.Thread(target=lambda: results.append(run()))
        worker.start()
        try:
            assert arrived.wait(10)
            yield results
        finally:
            release.set()
            worker.join()
            self.reply = None

    @property
    def last(self):
        return self.requests[-1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def logs(caplog):
    """Every native record from Debug up, captured; the log bridge's level cache is reset around."""
    caplog.set_level(logging.DEBUG)
    vn.reset_native_log_filter()
    yield caplog
    vn.reset_native_log_filter()


@pytest.fixture
def engine():
    stub = Stub()
    yield stub
    stub.close()


@pytest.fixture(scope="session")
def tls_files(tmp_path_factory):
    """A throw-away self-signed certificate for 127.0.0.1, made with the openssl command."""
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
        check=True, capture_output=True)
    return str(cert), str(key)


@pytest.fixture
def tls_engine(tls_files):
    stub = Stub(tls_files)
    yield stub
    stub.close()


@pytest.fixture
def clean_env(monkeypatch, tmp_path):
    """A process environment without VORAM_API_ variables or proxies, with a temporary HOME and
    working directory."""
    for name in list(os.environ):
        if name.upper().startswith("VORAM_API_") or name.lower() in ("http_proxy", "https_proxy", "all_proxy"):
            monkeypatch.delenv(name)
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir()
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    return home, work

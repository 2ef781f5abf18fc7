"""The engine stand-in of the tests keeps a green run quiet: a client that hangs up before its answer
(as a timed-out request does) leaves no traceback behind."""

import socket
import struct
import threading
import time

from engine_stub import engine  # noqa: F401  (fixture)


def wait_for(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.01)


def test_a_client_that_hangs_up_leaves_no_traceback(engine, capfd):
    release = threading.Event()

    def reply(request):
        release.wait(10)
        return 200, {"Content-Type": "application/json"}, b'{"result": null}'

    engine.reply = reply
    client = socket.create_connection(engine.server.server_address)
    client.sendall(b"POST /api/v1/calculate/single HTTP/1.1\r\nHost: stub\r\nContent-Length: 0\r\n\r\n")
    wait_for(lambda: engine.requests)
    # Closing with a zero linger time resets the connection, so the answer meets a broken pipe.
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.close()
    release.set()
    errors = []

    def settled():
        errors.append(capfd.readouterr().err)
        return engine.hangups == 1 or any(errors)

    wait_for(settled)
    assert "".join(errors) + capfd.readouterr().err == ""
    assert engine.hangups == 1

"""Engine answers read into Python objects: JSON read in one pass from the body, texts decoded once."""

import gc
import json
import socket
import threading

import pytest

import _voram_native as vn
from engine_stub import engine  # noqa: F401  (fixture)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "x", "data_view_name": "dv",
                                                "data_type": "Int", "column_name": None}}])


def answer(stub, body, fmt="json", content_type="application/json"):
    stub.answer(body=body, content_type=content_type)
    return vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=stub.url), output_format=fmt)


@pytest.mark.parametrize("body, expected", [
    # Integers keep their kind up to 64 bits; unsigned ones from 2**63 on, and longer ones, are floats.
    (b"[0, -1, 9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808,"
     b" -9223372036854775809, 123456789012345678901234567890]",
     [0, -1, 9223372036854775807, 9.223372036854776e18, 1.8446744073709552e19, -9223372036854775808,
      -9.223372036854776e18, 1.2345678901234568e29]),
    # Floats are the nearest double; a whole float stays a float, -0 is negative zero.
    (b"[0.1, 0.30000000000000004, 1e2, 1.0, -0, 5e-324, 1.7976931348623157e308, 1e-400, 2.5E+3]",
     [0.1, 0.30000000000000004, 100.0, 1.0, -0.0, 5e-324, 1.7976931348623157e308, 0.0, 2500.0]),
    # A repeated key keeps its first place and takes its last value, at any depth.
    (b'{"result": [{"a": 1, "b": 2, "a": 3}, {"k": {"x": 1, "y": 2, "x": {"z": []}}}]}',
     [{"a": 3, "b": 2}, {"k": {"x": {"z": []}, "y": 2}}]),
    (b'{"result": 1, "other": 2, "result": [true, false, null]}', [True, False, None]),
    (b'{"other": {"result": 1}}', {"other": {"result": 1}}),
    (b'"caf\xc3\xa9 \\"q\\" \\u00e9\\ud83d\\ude00 \\/ \\n"', 'café "q" é\U0001F600 / \n'),
    (b'{"\\u00e9": "", "": {}, "k\\n": [[]]}', {"é": "", "": {}, "k\n": [[]]}),
    (b" \t\r\n[ ]\n", []),
])
def test_json_answers_keep_every_result(engine, body, expected):
    result = answer(engine, body)
    assert result == expected
    assert json.dumps(result) == json.dumps(expected)  # kinds and order, -0.0 and int/float included


def test_rows_share_their_key_objects(engine):
    rows = [{"id": i, "name": f"n{i}", "a_rather_long_column_name_of_some_table": i} for i in range(300)]
    result = answer(engine, json.dumps({"result": rows}).encode())
    assert result == rows
    first = list(result[0])
    for row in result[1:]:
        assert all(a is b for a, b in zip(first, row))


@pytest.mark.parametrize("body, error", [
    (b'{"result": [1, 2,]}', "trailing comma at line 1 column 18"),
    (b'{"result": 1} x', "trailing characters at line 1 column 15"),
    (b'{"result": [1, 2]', "EOF while parsing an object at line 1 column 17"),
    (b'[1e400]', "number out of range at line 1 column 6"),
    (b'{"a":\n "\xc3"}', "invalid unicode code point at line 2 column 4"),
    (b'{"\xff": 1}', "invalid unicode code point at line 1 column 4"),
    (b'["\\ud800"]', "unexpected end of hex escape at line 1 column 9"),
    (b"", "EOF while parsing a value at line 1 column 1"),
    (b"[" * 127 + b"]" * 127, None),
    (b"[" * 128 + b"]" * 128, "recursion limit exceeded at line 1 column 128"),
])
def test_json_answers_that_are_not_json(engine, body, error):
    if error is None:
        assert answer(engine, body) is not None
        return
    with pytest.raises(RuntimeError) as info:
        answer(engine, body)
    assert str(info.value) == f"Engine request failed: Failed to parse JSON response: error decoding response body: {error}"


@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_state_is_kept(engine, enabled):
    (gc.enable if enabled else gc.disable)()
    try:
        assert answer(engine, b'{"result": [[1], [2]]}') == [[1], [2]]
        assert gc.isenabled() is enabled
        with pytest.raises(RuntimeError):
            answer(engine, b'[[1], [2')
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


def test_deep_answers_on_a_small_thread_stack(engine, run_python):
    engine.answer(body=b'{"result": ' + b'{"a": [' * 63 + b"1" + b"]}" * 63 + b"}")
    script = f"""
        import threading
        import _voram_native as vn
        threading.stack_size(512 * 1024)
        out = []
        def run():
            value = vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig(url={engine.url!r}))
            depth = 0
            while isinstance(value, dict):
                value = value["a"][0]
                depth += 1
            out.append(depth)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        print(out)
    """
    done = run_python(script, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[63]"


@pytest.mark.parametrize("fmt, content_type, body, expected", [
    ("csv", "text/csv", "a,é\n1,\U0001F600\n".encode(), "a,é\n1,\U0001F600\n"),
    ("csv", "text/csv; charset=utf-8", b"\xef\xbb\xbfa\n", "\ufeffa\n"),
    # Each byte that is not UTF-8 becomes one replacement character, a cut sequence included.
    ("table", "text/plain", b"a\xf0\x9f\x98b\xff\xc3", "a\ufffd\ufffd\ufffdb\ufffd\ufffd"),
    ("table", "text/plain; charset=windows-1252", b"\x80 caf\xe9", "€ café"),
    ("csv", "text/csv", b"", ""),
])
def test_text_answers(engine, fmt, content_type, body, expected):
    assert answer(engine, body, fmt, content_type) == expected


def test_a_content_length_beyond_what_arrives(run_python):
    """A server that announces more than it sends, up to far more than memory holds: the request
    fails, whatever was reserved for it, and the process lives on."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    lengths = (10, 2 ** 62, 99999999999999999999)

    def serve():
        for length in lengths:
            connection, _ = server.accept()
            connection.recv(65536)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: %d\r\n\r\n[1," % length)
            connection.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    script = f"""
        import _voram_native as vn
        config = vn.VoramConfig(url="http://127.0.0.1:{server.getsockname()[1]}")
        for _ in range({len(lengths)}):
            try:
                vn.execute_nodes({NODES_JSON!r}, "t", config=config)
            except RuntimeError as e:
                print(str(e).split(":")[1].strip())
    """
    try:
        done = run_python(script, timeout=60)
    finally:
        thread.join(10)
        server.close()
    assert done.returncode == 0, done.stderr
    # A length beyond 64 bits is no length: the body read until the connection closes is no JSON.
    assert done.stdout.split("\n")[:3] == ["Request failed", "Request failed", "Failed to parse JSON response"]

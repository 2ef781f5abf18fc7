"""Running plans on an engine stub: execute_nodes and the body of TableBuilder.execute."""

import itertools
import json
import threading
import time

import pytest

import _voram_native as vn
from engine_stub import DROP, clean_env, engine, logs, tls_engine, tls_files  # noqa: F401  (fixtures)

NODES = [
    {"name": "amount", "spec": {"type": "SqlValueNode", "sql_projection": "SUM(x)", "data_view_name": "sales",
                                "data_type": "Float", "column_name": None}},
    {"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "y/2", "data_view_name": "dv",
                           "data_type": "Int", "column_name": None},
     "metadata": {"exclude_from_output": True}},
]
NODES_JSON = json.dumps(NODES, indent=2)
PATH = "/api/v1/calculate/single"


def messages(caplog, logger):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == logger]


def config(stub, **kwargs):
    return vn.VoramConfig(url=stub.url, **kwargs)


def test_request_form_and_json_answer(engine):
    engine.answer_json({"result": {"rows": [1, 2]}, "other": 1})
    result = vn.execute_nodes(NODES_JSON, "t", config=config(engine))
    assert result == {"rows": [1, 2]}
    request = engine.last
    assert (request.method, request.path) == ("POST", PATH)
    assert request.headers["content-type"] == "application/json"
    assert request.headers["accept"] == "application/json"
    assert "authorization" not in request.headers and "x-tenant-id" not in request.headers
    assert request.body == (
        b'{"graph_nodes":[{"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(x)",'
        b'"data_view_name":"sales","data_type":"Float","column_name":null}},{"name":"t","spec":{"type":'
        b'"SqlValueNode","sql_projection":"y/2","data_view_name":"dv","data_type":"Int","column_name":null},'
        b'"metadata":{"exclude_from_output":true}}],"target_node_name":"t","params":{}}')


@pytest.mark.parametrize("fmt, accept, content_type, body, expected", [
    ("csv", "text/csv", "text/csv", b"a,b\n1,2\n", "a,b\n1,2\n"),
    ("CSV", "text/csv", "text/csv; charset=iso-8859-1", b"caf\xe9", "caf\xe9"),
    ("table", "text/plain", "text/plain", b"| a |\xff", "| a |\ufffd"),
    ("Parquet", "application/parquet", "application/octet-stream", b"PAR1\x00\xff", b"PAR1\x00\xff"),
    ("json", "application/json", "application/json", b'{"result": [1, {"z": 1, "a": 2}]}', [1, {"z": 1, "a": 2}]),
    ("json", "application/json", "application/json", b'{"rows": 3}', {"rows": 3}),
    ("JSON", "application/json", "application/json", b"[1, 2.5, null]", [1, 2.5, None]),
    ("json", "application/json", None, b" 18446744073709551615 ", 1.8446744073709552e19),
])
def test_answer_formats(engine, fmt, accept, content_type, body, expected):
    engine.answer(body=body, content_type=content_type)
    result = vn.execute_nodes(NODES_JSON, "t", config=config(engine), output_format=fmt)
    assert result == expected and type(result) is type(expected)
    assert engine.last.headers["accept"] == accept
    if isinstance(expected, dict):
        assert list(result) == list(expected)


def test_error_statuses_and_unreadable_answers(engine, logs):
    engine.answer(404, b"nf", "text/plain")
    with pytest.raises(RuntimeError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=config(engine))
    assert str(info.value) == "Engine request failed: API request failed with status 404 Not Found: nf"
    url = engine.url + PATH
    assert ("WARNING", f"API request failed — url={url}, status=404 Not Found, body=nf") in messages(
        logs, "_voram_native.api_client")

    engine.answer(200, b"not json")
    with pytest.raises(RuntimeError, match=r"^Engine request failed: Failed to parse JSON response: error decoding "
                                           r"response body: .* at line 1 column \d+$"):
        vn.execute_nodes(NODES_JSON, "t", config=config(engine))


def test_transport_failures(engine, logs):
    closed = vn.VoramConfig(url="http://127.0.0.1:1")
    with pytest.raises(RuntimeError, match=r"^Engine request failed: Request failed: .+"):
        vn.execute_nodes(NODES_JSON, "t", config=closed)
    warnings = [m for level, m in messages(logs, "_voram_native.api_client") if level == "WARNING"]
    assert warnings and warnings[0].startswith(f"Request to http://127.0.0.1:1{PATH} failed: ")

    # A base URL that is no http(s) URL passes the constructor and fails only when sent.
    for url, reason in [("localhost:8080", "builder error: URL scheme is not allowed"),
                        ("ftp://127.0.0.1", "builder error: URL scheme is not allowed")]:
        with pytest.raises(RuntimeError) as info:
            vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=url))
        assert str(info.value) == f"Engine request failed: Request failed: {reason}"


def test_a_proxy_password_never_shows_in_a_failure(engine, monkeypatch, logs):
    monkeypatch.setenv("http_proxy", "bogus://user:pa55word@127.0.0.1:1")
    with pytest.raises(RuntimeError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=config(engine))
    assert str(info.value) == ("Engine request failed: Request failed: Unsupported proxy scheme for "
                               "'bogus://user:***@127.0.0.1:1'")
    assert "pa55word" not in "\n".join(r.getMessage() for r in logs.records)


def test_url_trailing_slashes_and_existing_path(engine):
    vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=engine.url + "///"))
    assert engine.last.path == PATH
    vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=engine.url + "/api/v1/calculate/"))
    assert engine.last.path == "/api/v1/calculate" + PATH


@pytest.mark.parametrize("text", ["not json", "{}", '[{"name": "a"}]', "[] x", "[1]", ""])
def test_node_list_must_parse(text):
    with pytest.raises(ValueError, match="^Failed to parse nodes JSON: .+"):
        vn.execute_nodes(text, "t", output_format="xml")


def test_empty_node_list_is_refused_before_anything_else(logs):
    with pytest.raises(ValueError) as info:
        vn.execute_nodes(" [ ]\n", "t", config=vn.VoramConfig(url="http://127.0.0.1:1"))
    assert str(info.value) == "Cannot execute: no graph nodes provided"
    assert [r for r in logs.records if r.name.startswith("_voram_native")] == []


def test_whitespace_around_the_array_is_accepted(engine):
    vn.execute_nodes("\t\r\n " + json.dumps(NODES) + " \n", "nowhere", config=config(engine))
    assert engine.last.json()["target_node_name"] == "nowhere"


def test_bad_format_after_the_client_is_built(engine, logs):
    cfg = config(engine)
    with pytest.raises(ValueError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=cfg, output_format="xml")
    assert str(info.value) == "Invalid response format: xml. Must be one of: json, csv, table, parquet"
    assert ("INFO", "execute_nodes — target=t, nodes=2, format=xml") in messages(logs, "_voram_native.table_builder")
    vn.execute_nodes(NODES_JSON, "t", config=cfg, output_format="CSV")
    assert ("INFO", "execute_nodes — target=t, nodes=2, format=CSV") in messages(logs, "_voram_native.table_builder")
    created = [m for _, m in messages(logs, "_voram_native.api_client") if m.startswith("Voram API client created")]
    assert created == [f"Voram API client created — server={engine.url}, timeout=120s, auth=none, tls_verify=true"]
    assert engine.requests and len(engine.requests) == 1


def test_log_records_of_a_request(engine, logs):
    cfg = config(engine, auth_token="s3cret-token", tenant="acme")
    vn.execute_nodes(NODES_JSON, "t", params={"b": "secret-value", "a\"q": 1}, config=cfg, api_token="per-call-secret")
    url = engine.url + PATH
    assert messages(logs, "_voram_native.api_client") == [
        ("INFO", f"Voram API client created — server={engine.url}, timeout=120s, auth=static token, tls_verify=true"),
        ("INFO", f"POST {url} — target=t, nodes=2, format=Json"),
        ("DEBUG", '  params: ["a\\"q", "b"]'),
        ("DEBUG", f"Response from {url} — status=200 OK"),
    ]
    assert messages(logs, "_voram_native.table_builder") == [("INFO", "execute_nodes — target=t, nodes=2, format=json")]
    text = "\n".join(r.getMessage() for r in logs.records)
    for secret in ("s3cret-token", "per-call-secret", "secret-value"):
        assert secret not in text


def test_params_are_sorted_and_converted(engine):
    class Items(dict):
        pass

    vn.execute_nodes(NODES_JSON, "t", params=Items(b=[None, 1.5, "x"], a=True), config=config(engine))
    assert engine.last.body.endswith(b'"params":{"a":true,"b":[null,1.5,"x"]}}')
    vn.execute_nodes(NODES_JSON, "t", params={}, config=config(engine), output="sink")
    assert engine.last.body.endswith(b'"params":{},"output":"sink"}')


@pytest.mark.parametrize("params, error, message", [
    ({1: "x"}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"a": {1, 2}}, TypeError, "Cannot convert Python type 'set' to JSON"),
    ({"a": float("nan")}, ValueError, "Invalid float value for JSON"),
    ({"a": 2 ** 63}, OverflowError, None),
    ([("a", 1)], TypeError, "argument 'params': 'list' object cannot be converted to 'PyDict'"),
])
def test_params_that_cannot_be_sent(engine, params, error, message):
    with pytest.raises(error) as info:
        vn.execute_nodes(NODES_JSON, "t", params=params, config=config(engine))
    if message:
        assert str(info.value) == message
    assert engine.requests == []


def test_authorization_values(engine):
    vn.execute_nodes(NODES_JSON, "t", config=config(engine, auth_token="Token abc"))
    assert engine.last.headers["authorization"] == "Token abc"
    vn.execute_nodes(NODES_JSON, "t", config=config(engine, auth_token="Token abc"), api_token="call")
    assert engine.last.headers["authorization"] == "call"
    vn.execute_nodes(NODES_JSON, "t", config=config(engine), api_token="")
    assert engine.last.raw_headers.count(("authorization", "")) == 1
    vn.execute_nodes(NODES_JSON, "t", config=config(engine), api_token="Bearer caf\xe9")
    assert engine.last.headers["authorization"].encode("latin-1") == "Bearer caf\xe9".encode()

    sent = len(engine.requests)
    with pytest.raises(RuntimeError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=config(engine), api_token="a\nb")
    assert str(info.value) == "Engine request failed: Invalid auth token override: failed to parse header value"
    with pytest.raises(RuntimeError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=config(engine, auth_token="a\x7f"))
    assert str(info.value) == "Engine request failed: Invalid auth token: failed to parse header value"
    assert len(engine.requests) == sent


def test_tenant_header(engine):
    vn.execute_nodes(NODES_JSON, "t", config=config(engine, tenant="acme"))
    assert engine.last.headers["x-tenant-id"] == "acme"
    with pytest.raises(RuntimeError) as info:
        vn.execute_nodes(NODES_JSON, "t", config=config(engine, tenant="a\nb"))
    assert str(info.value) == "Engine request failed: Request failed: builder error: failed to parse header value"
    assert len(engine.requests) == 1


def test_one_client_per_configuration(engine, logs):
    def created():
        return [m for _, m in messages(logs, "_voram_native.api_client") if m.startswith("Voram API client created")]

    cfg = config(engine)
    vn.execute_nodes(NODES_JSON, "t", config=cfg)
    vn.execute_nodes(NODES_JSON, "t", config=cfg)
    assert len(created()) == 1
    vn.execute_nodes(NODES_JSON, "t", config=config(engine))
    assert len(created()) == 2


def test_two_threads_with_requests_in_flight(engine):
    both_arrived = threading.Barrier(2, timeout=10)

    def reply(request):
        both_arrived.wait()
        return 200, {"Content-Type": "application/json"}, json.dumps({"result": request.json()["target_node_name"]})

    engine.reply = reply
    cfg = config(engine)
    results, errors = {}, []

    def run(target):
        try:
            results[target] = vn.execute_nodes(NODES_JSON, target, config=cfg)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(name,)) for name in ("one", "two")]
    for t in threads:
        t.start()
    # This thread keeps running Python while both requests wait in the server.
    ticks = 0
    while any(t.is_alive() for t in threads):
        ticks += 1
        time.sleep(0.001)
    assert errors == []
    assert results == {"one": "one", "two": "two"}
    assert ticks > 0


def test_timeouts(engine):
    engine.reply = lambda request: (time.sleep(2.5), (200, {}, b'{"result": 1}'))[1]
    with pytest.raises(RuntimeError, match=r"^Engine request failed: Request failed: "
                                           r"Operation timed out"):
        vn.execute_nodes(NODES_JSON, "t", config=config(engine, timeout_seconds=1))
    # The largest limits mean no practical limit.
    engine.reply = None
    assert vn.execute_nodes(NODES_JSON, "t", config=config(engine, timeout_seconds=2 ** 64 - 1)) is None
    assert pipeline().execute(config=config(engine), timeout_seconds=2 ** 64 - 1) is None


def echo_target(request):
    return 200, {"Content-Type": "application/json"}, json.dumps({"result": request.json()["target_node_name"]})


def test_a_calculation_is_sent_at_most_once(engine):
    # The engine reads the second request on the kept-alive connection and closes it unanswered:
    # the calculation may have run, so it is not sent again on a new connection.
    arrivals = itertools.count(1)
    engine.reply = lambda request: DROP if next(arrivals) == 2 else echo_target(request)
    cfg = config(engine)
    assert vn.execute_nodes(NODES_JSON, "first", config=cfg) == "first"
    with pytest.raises(RuntimeError, match=r"^Engine request failed: Request failed: .+"):
        vn.execute_nodes(NODES_JSON, "second", config=cfg)
    assert [r.json()["target_node_name"] for r in engine.requests] == ["first", "second"]
    assert vn.execute_nodes(NODES_JSON, "third", config=cfg) == "third"


def test_a_kept_connection_closed_while_idle_is_replaced(engine):
    engine.reply = echo_target
    engine.close_after_answer = True
    cfg = config(engine)
    for target in ("first", "second", "third"):
        assert vn.execute_nodes(NODES_JSON, target, config=cfg) == target
        time.sleep(0.05)
    assert len(engine.requests) == 3


def test_https_verifies_certificates_unless_told_not_to(tls_engine):
    with pytest.raises(RuntimeError, match=r"^Engine request failed: Request failed: .*"
                                           r"certificate"):
        vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=tls_engine.url))
    tls_engine.answer_json({"result": "secure"})
    assert vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=tls_engine.url, tls_no_verify=True)) == "secure"


# -------------------------------------------------------------------- TableBuilder.execute


def pipeline():
    return vn.TableBuilder([vn.sql_column("amount", "Float", "sales", "SUM(x)")])


def test_execute_sends_the_built_plan_and_applies_overrides(engine, logs):
    engine.answer_json({"result": [1]})
    builder = pipeline()
    plan = json.loads(builder.build_json())
    cfg = vn.VoramConfig(url="http://127.0.0.1:1", auth_token="configured")
    result = builder.execute({"p": 1}, cfg, engine.url + "/", "call-token", "json", "writer", 30)
    assert result == [1]
    request = engine.last
    assert request.path == PATH
    body = request.json()
    assert body == {"graph_nodes": plan, "target_node_name": plan[-1]["name"], "params": {"p": 1}, "output": "writer"}
    assert request.headers["authorization"] == "call-token"
    assert ("INFO", f"POST {engine.url}{PATH} — target={plan[-1]['name']}, nodes=2, format=Json") in messages(
        logs, "_voram_native.api_client")
    assert messages(logs, "_voram_native.table_builder") == []


def test_execute_introspection():
    assert vn.TableBuilder.execute.__text_signature__ == (
        "($self, params=None, config=None, url=None, api_token=None, output_format=None, write_to=None, "
        "timeout_seconds=None)")
    doc = vn.TableBuilder.execute.__doc__
    assert doc.startswith("Execute this table builder against the Voram API\n\n# Arguments\n")
    assert "\n# Returns\n" in doc


def test_execute_leaves_the_builder_usable(engine):
    builder = pipeline()
    before = builder.build_json()
    engine.answer(500, b"boom", "text/plain")
    with pytest.raises(RuntimeError) as info:
        builder.execute(config=config(engine))
    assert str(info.value) == "API request failed: API request failed with status 500 Internal Server Error: boom"
    assert builder.build_json() == before
    engine.answer_json({"result": "again"})
    builder.filter(vn.col("amount") > vn.lit_int(1))
    assert builder.execute(config=config(engine), output_format="CSV") == '{"result": "again"}'
    assert engine.last.json()["graph_nodes"] == json.loads(builder.build_json())
    assert len(engine.requests) == 2


def test_execute_argument_and_request_failures(engine):
    cfg = config(engine)
    builder = pipeline()
    with pytest.raises(RuntimeError, match=r"^API request failed: Request failed: Operation "
                                           r"timed out after 0 milliseconds"):
        builder.execute(config=cfg, timeout_seconds=0)
    for bad in (-1, 2 ** 64):
        with pytest.raises(OverflowError):
            builder.execute(config=cfg, timeout_seconds=bad)
    with pytest.raises(TypeError, match="^argument 'config': 'str' object cannot be converted to 'VoramConfig'$"):
        builder.execute(config="http://x")
    with pytest.raises(TypeError, match="^argument 'url': 'int' object cannot be converted to 'PyString'$"):
        builder.execute(config=cfg, url=5)
    with pytest.raises(TypeError, match="^argument 'params': 'list' object cannot be converted to 'PyDict'$"):
        builder.execute([], cfg)
    with pytest.raises(ValueError, match="^Invalid response format: text. Must be"):
        builder.execute(config=cfg, output_format="text")
    with pytest.raises(TypeError, match="^'int' object cannot be converted to 'PyString'$"):
        builder.execute({1: 2}, cfg)
    with pytest.raises(ValueError, match="^Invalid API URL: the argument url holds a NUL character$"):
        builder.execute(config=cfg, url=engine.url + "/base\x00/other")
    assert engine.requests == []


def test_the_builder_is_held_while_its_request_runs(engine):
    builder, other = pipeline(), pipeline()
    with engine.request_in_flight(lambda: builder.execute(config=config(engine))) as results:
        with pytest.raises(RuntimeError, match="Already borrowed"):
            builder.build_json()
        # Other builders and execute_nodes go on meanwhile.
        other.build_json()
    assert results == ["done"]
    builder.build_json()


def test_execute_without_arguments_uses_the_default_configuration(clean_env, engine, run_python, monkeypatch):
    engine.answer_json({"result": {"ok": True}})
    monkeypatch.setenv("VORAM_API_URL", engine.url)
    result = run_python("""
        import _voram_native as vn
        builder = vn.TableBuilder([vn.sql_column("amount", "Float", "sales", "SUM(x)")])
        print(builder.execute(), builder.execute())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["{'ok':", "True}", "{'ok':", "True}"]
    assert engine.last.json()["params"] == {} and "output" not in engine.last.json()


@pytest.mark.parametrize("text, where", [
    ("", "EOF while parsing a value at line 1 column 1"),
    ("[\n", "EOF while parsing a list at line 1 column 2"),
    ("{}", "invalid type: map, expected a sequence at line 1 column 1"),
    ('[{"name":{}}]', "invalid type: map, expected a string at line 1 column 10"),
])
def test_node_list_errors_name_the_character_where_reading_stopped(text, where):
    with pytest.raises(ValueError) as info:
        vn.execute_nodes(text, "t")
    assert str(info.value) == "Failed to parse nodes JSON: " + where

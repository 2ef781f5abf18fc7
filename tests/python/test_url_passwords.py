"""The password of a proxy, engine or issuer URL never shows in what the module raises, logs or
shows as a representation, however malformed or long the URL: libcurl quotes a proxy value it
refuses whole or cut short, and a password holding a "/", "#", "\\" or a blank leaves no clean
authority to find it by, nor does a host that a client reads from inside such a password. A URL
shows as it is only when both clients accept it and neither finds user information in it (a proxy
value holding an "@" after a ":" never does), and a failure text that is not UTF-8 shows its bad
bytes as U+FFFD."""

import base64
import json
import os
import random
import re

import pytest

import _voram_native as vn
from engine_stub import clean_env, engine, logs  # noqa: F401  (fixtures)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])
PATH = "/api/v1/calculate/single"
SECRET = "s3cr3t"

# Proxy values libcurl refuses, quoting them whole, and how the failure shows them.
REFUSED_PROXIES = [
    ("http://user:pa/s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"),
    ("http://user:pa#s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"),
    ("http://user:pa s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"),
    ("http://user:it's s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"),
    ("user:s3cr3t@[::1", "user:***@[::1"),
    ("user:pa/s3cr3t@127.0.0.1:1", "user:***@127.0.0.1:1"),
    # A domain user: the URL standard ends the authority at the "\" and finds no password.
    ("http://CORP\\svc-report:Pa#s3cr3t-2024@127.0.0.1:1", "http://CORP\\svc-report:***@127.0.0.1:1"),
    ("http://CORP\\svc-report:Pa/s3cr3t@127.0.0.1:1", "http://CORP\\svc-report:***@127.0.0.1:1"),
    # A password starting with "#": the URL standard reads an empty port.
    ("http://svc:#s3cr3t 2024@127.0.0.1:1", "http://svc:***@127.0.0.1:1"),
]

# Engine and issuer URLs, and how they show. libcurl reads a "\" as part of the userinfo, where
# the URL standard ends the authority.
URLS = REFUSED_PROXIES + [
    ("http://DOMAIN\\user:s3cr3t@127.0.0.1:1", "http://DOMAIN\\user:***@127.0.0.1:1"),
    ("http://user:1\\s3cr3t@127.0.0.1:1", "http://user:***@127.0.0.1:1"),
    # Both clients read a password starting with "#", "?" or "/" as an empty port and a fragment,
    # query or path, and end the userinfo at an "@" inside the password: these requests go to
    # localhost:80 and 127.0.0.1:1, where nothing listens.
    ("http://localhost:#s3cr3t-2024@127.0.0.1:1", "http://localhost:***@127.0.0.1:1"),
    ("http://localhost:?s3cr3t-2024@127.0.0.1:1", "http://localhost:***@127.0.0.1:1"),
    ("http://localhost:/s3cr3t-2024@127.0.0.1:1", "http://localhost:***@127.0.0.1:1"),
    ("http://svc:p@127.0.0.1:1/s3cr3t@127.0.0.1:1", "http://svc:***@127.0.0.1:1"),
]


# Proxy values whose password has an "@" after a port-like start: both clients read a port and no
# user information, but a proxy value has no path, query or fragment for the "@" to stand in.
PORT_LIKE_PROXY = ("htp://svc:3?Winter-Secret@127.0.0.1:1", "htp://svc:***@127.0.0.1:1")


def failure(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


def assert_never_shown(logs, *texts, secret=SECRET):
    """No text, nor any record, holds any 8 characters of the secret in a row."""
    size = min(8, len(secret))
    parts = {secret[i:i + size] for i in range(len(secret) - size + 1)}
    shown = [*texts, *(record.getMessage() for record in logs.records)]
    assert [text for text in shown if any(part in text for part in parts)] == []


@pytest.mark.parametrize("variable", ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY"])
def test_a_refused_proxy_value_shows_masked(engine, clean_env, monkeypatch, logs, variable):
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    # libcurl takes https_proxy for https URLs only; it refuses the value before connecting.
    url = "https://127.0.0.1:1" if variable.lower() == "https_proxy" else engine.url
    config = vn.VoramConfig(url=url)
    texts = []
    for value, shown in [*REFUSED_PROXIES, PORT_LIKE_PROXY]:
        monkeypatch.setenv(variable, value)
        if variable == "HTTP_PROXY":
            # libcurl never reads it (a CGI program may have it from a request's "Proxy" header).
            vn.execute_nodes(NODES_JSON, "t", config=config)
            continue
        text = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
        refused = "scheme for" if value.startswith("htp:") else "syntax in"
        assert text == f"Engine request failed: Request failed: Unsupported proxy {refused} '{shown}'"
        texts.append(text)
    assert_never_shown(logs, *texts)
    assert_never_shown(logs, *texts, secret="Winter-Secret")


@pytest.mark.parametrize("value, shown", URLS)
def test_a_malformed_engine_url_shows_masked(engine, clean_env, logs, value, shown):
    texts = []
    try:
        config = vn.VoramConfig(url=value)
    except ValueError as error:
        texts.append(str(error))
    else:
        texts.append(repr(config))
        assert texts[-1].startswith(f"VoramConfig(url='{shown}', ")
        texts.append(failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config)))
    builder = vn.TableBuilder([vn.sql_column("amount", "Float", "sales", "SUM(x)")])
    texts.append(failure(lambda: builder.execute(config=vn.VoramConfig(url=engine.url), url=value)))
    warnings = [r.getMessage() for r in logs.records if r.levelname == "WARNING"]
    assert warnings[-1].startswith(f"Request to {shown}{PATH} failed: ")
    assert engine.requests == []
    assert_never_shown(logs, *texts)


@pytest.mark.parametrize("value, shown", URLS)
def test_a_malformed_issuer_url_shows_masked(engine, clean_env, logs, value, shown):
    config = vn.VoramConfig(url=engine.url, oauth_client_id="cid", oauth_issuer=value)
    text = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
    assert text.startswith("Engine request failed: OAuth token acquisition failed: OIDC discovery failed: "
                           f"failed to reach OIDC issuer at {shown}/.well-known/openid-configuration: ")
    assert_never_shown(logs, text, repr(config))


# URLs with an "@" past their authority, which no client reads as user information.
ORDINARY_URLS = ["http://127.0.0.1:9/tenants/bob@example.com", "http://127.0.0.1:9/x?mail=bob@example.com",
                 "http://127.0.0.1:9/x?t=12:00&mail=bob@example.com"]


@pytest.mark.parametrize("url", ORDINARY_URLS)
def test_an_ordinary_url_shows_unchanged(clean_env, logs, url):
    config = vn.VoramConfig(url=url)
    assert repr(config).startswith(f"VoramConfig(url='{url}', ")
    failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
    lines = [(r.levelname, r.getMessage()) for r in logs.records]
    assert ("INFO", f"POST {url}{PATH} — target=t, nodes=1, format=Json") in lines
    assert [text for level, text in lines if level == "WARNING"][-1].startswith(f"Request to {url}{PATH} failed: ")


# A base64 token holding "/" (which makes libcurl refuse the value), as long as those that serve
# as proxy passwords.
TOKEN = base64.b64encode(random.Random(7).randbytes(162)).decode()
WELL_FORMED = (TOKEN * 2).replace("/", "-")[:300]

# Proxy values that libcurl refuses and quotes, its text cut at 255 bytes past the start of the
# password, and how the text ends.
CUT_PROXIES = [
    ("http_proxy", f"http://svc-reporting:{TOKEN}@proxy.corp.example:3128", TOKEN, "in 'http://svc-reporting:***"),
    ("https_proxy", f"http://svc-reporting:{TOKEN}@proxy.corp.example:3128", TOKEN, "in 'http://svc-reporting:***"),
    ("all_proxy", f"http://svc-reporting:{TOKEN}@proxy.corp.example:3128", TOKEN, "in 'http://svc-reporting:***"),
    ("http_proxy", f"htp://user:{WELL_FORMED}@127.0.0.1:1", WELL_FORMED, "for 'htp://user:***"),
    ("http_proxy", f"http://{'u' * 200}:pa/{TOKEN[:40]}@127.0.0.1:1", f"pa/{TOKEN[:40]}", f"in 'http://{'u' * 200}:***"),
    ("http_proxy", f"http://CORP\\svc-reporting:#{WELL_FORMED}@proxy.corp.example:3128", f"#{WELL_FORMED}",
     "in 'http://CORP\\svc-reporting:***"),
]


@pytest.mark.parametrize("variable, value, password, end", CUT_PROXIES,
                         ids=["http", "https", "all", "unknown scheme", "long user name", "domain user"])
def test_a_long_proxy_password_cut_short_shows_masked(clean_env, monkeypatch, logs, variable, value, password, end):
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv(variable, value)
    url = "https://127.0.0.1:1" if variable == "https_proxy" else "http://127.0.0.1:9"
    text = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=url)))
    assert text.startswith("Engine request failed: Request failed: Unsupported proxy ") and text.endswith(end)
    warnings = [r.getMessage() for r in logs.records if r.levelname == "WARNING"]
    assert warnings[-1].startswith(f"Request to {url}{PATH} failed: ") and warnings[-1].endswith(end)
    config = vn.VoramConfig(url=url, oauth_client_id="cid", oauth_issuer=url)
    issuer = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
    assert issuer.startswith(f"Engine request failed: OAuth token acquisition failed: OIDC discovery failed: "
                             f"failed to reach OIDC issuer at {url}/.well-known/openid-configuration: ")
    assert issuer.endswith(end)
    assert_never_shown(logs, text, issuer, secret=password)


# Proxy values whose failure text is not UTF-8: one with a Latin-1 byte, and texts that libcurl
# cuts inside a character (at 255 bytes: 109 "é" of a user name and half of one).
NOT_UTF8_PROXIES = [
    (b"http://user:pa/s3cr3t@pr\xe9xy:1", SECRET, "in 'http://user:***@pr\ufffdxy:1'"),
    (f"http://user:pa/{'é' * 150}@127.0.0.1:1".encode(), "é" * 150, "in 'http://user:***"),
    (f"http://{'é' * 150}:pa/s3cr3t@127.0.0.1:1".encode(), SECRET, f"in 'http://{'é' * 109}\ufffd"),
]


@pytest.mark.parametrize("value, password, end", NOT_UTF8_PROXIES, ids=["latin-1", "password cut", "user name cut"])
def test_a_failure_text_that_is_not_utf8_shows_replaced(clean_env, monkeypatch, logs, value, password, end):
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setitem(os.environb, b"http_proxy", value)
    url = "http://127.0.0.1:9"
    text = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=vn.VoramConfig(url=url)))
    assert text.startswith("Engine request failed: Request failed: Unsupported proxy syntax ") and text.endswith(end)
    warnings = [r.getMessage() for r in logs.records if r.levelname == "WARNING"]
    assert warnings[-1].startswith(f"Request to {url}{PATH} failed: ") and warnings[-1].endswith(end)
    assert_never_shown(logs, text, secret=password)


# A password holding an "@" and then a "/", "?" or "#": both clients end the userinfo at that "@"
# and read the rest of the password as the host, which the failure text names. A name under
# .localhost resolves to loopback without a lookup (and port 1 refuses); a label longer than 63
# characters fails to resolve without a lookup, and one of 240 makes libcurl cut its text inside it.
HOST = "Secr3tHostPart"
LOCAL, UNRESOLVABLE, CUT = f"{HOST}.localhost:1", f"{HOST}-{'x' * 60}", f"{HOST}-{'x' * 240}"
CONNECT = r"Failed to connect to \*\*\* port 1 after \d+ ms: Couldn't connect to server"
RESOLVE_HOST, RESOLVE_PROXY = re.escape("Could not resolve host: ***"), re.escape("Could not resolve proxy: ***")

# Where the URL is set, the URL, and the cause that the failure ends with.
HOSTS_IN_PASSWORDS = [
    ("url", f"http://svc:p@{LOCAL}?x@127.0.0.1:9", CONNECT),
    ("url", f"http://svc:p@{UNRESOLVABLE}/x@127.0.0.1:9", RESOLVE_HOST),
    ("url", f"http://svc:p@{CUT}#x@127.0.0.1:9", RESOLVE_HOST),
    ("oauth_issuer", f"http://svc:p@{LOCAL}/x@127.0.0.1:9", CONNECT),
    ("oauth_issuer", f"http://svc:p@{UNRESOLVABLE}#x@127.0.0.1:9", RESOLVE_HOST),
    ("http_proxy", f"http://svc:p@{UNRESOLVABLE}?x@127.0.0.1:1", RESOLVE_PROXY),
    ("http_proxy", f"svc:p@{LOCAL}/x@127.0.0.1:1", CONNECT),
    ("https_proxy", f"http://svc:p@{UNRESOLVABLE}#x@127.0.0.1:1", RESOLVE_PROXY),
    ("all_proxy", f"svc:p@{CUT}/x@127.0.0.1:1", RESOLVE_PROXY),
    ("all_proxy", f"socks5h://svc:p@{LOCAL}#x@127.0.0.1:1", CONNECT),
    ("all_proxy", f"socks5h://svc:p@{UNRESOLVABLE}?x@127.0.0.1:1", RESOLVE_HOST),
]


@pytest.mark.parametrize("where, value, cause", HOSTS_IN_PASSWORDS,
                         ids=["url", "url unresolved", "url cut", "issuer", "issuer unresolved", "http_proxy",
                              "http_proxy without scheme", "https_proxy", "all_proxy cut", "socks5h", "socks5h unresolved"])
def test_a_host_read_from_inside_a_password_shows_masked(clean_env, monkeypatch, logs, where, value, cause):
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    url = "https://127.0.0.1:1" if where == "https_proxy" else "http://127.0.0.1:9"
    if where == "url":
        config = vn.VoramConfig(url=value)
    elif where == "oauth_issuer":
        config = vn.VoramConfig(url=url, oauth_client_id="cid", oauth_issuer=value)
    else:
        monkeypatch.setenv(where, value)
        config = vn.VoramConfig(url=url)
    text = failure(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
    assert re.fullmatch(f"Engine request failed: .*: {cause}", text), text
    shown = [text, repr(config), *(record.getMessage() for record in logs.records)]
    assert [line for line in shown if HOST.lower() in line.lower()] == []

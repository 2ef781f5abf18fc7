"""Authorisation of engine requests: OAuth client credentials and the stored, refreshed tokens
of the voramctl current context, against one stub serving the engine, OpenID discovery and the
token endpoint, with a temporary HOME holding real voramctl files."""

import base64
import contextlib
import datetime
import fcntl
import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

import _voram_native as vn
from engine_stub import clean_env, engine, logs  # noqa: F401  (fixtures)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])
ENGINE_PATH = "/api/v1/calculate/single"


class Provider:
    """Routes the stub's requests: discovery, the token endpoint and the engine (which answers
    with the Authorization value it received)."""

    def __init__(self, stub):
        self.stub = stub
        self.tokens = iter(f"tok-{n}" for n in range(1, 1000))
        self.token_answer = None  # None: a new token with expires_in 3600
        self.on_token = None  # called with the request before answering
        self.on_discovery = None  # the same for discovery requests
        # When set, the one refresh token the refresh grant accepts: each use hands out a new one
        # (r1, r2, ...), and a refresh token used before is refused with invalid_grant. The token is
        # spent as the request arrives, before `on_token` runs and the answer goes out.
        self.rotating = None
        self.lifetimes = None  # when set, an iterator of the expires_in values to answer with
        stub.reply = self.reply

    def reply(self, request):
        if request.path == "/.well-known/openid-configuration":
            if self.on_discovery:
                self.on_discovery(request)
            return 200, {"Content-Type": "application/json"}, json.dumps({"token_endpoint": self.stub.url + "/token"})
        if request.path == "/token":
            rotated = refused = None
            if self.rotating and not self.token_answer and form_of(request)["grant_type"] == ["refresh_token"]:
                with self.stub.lock:
                    refused = form_of(request).get("refresh_token") != [self.rotating]
                    if not refused:
                        self.rotating = rotated = "r" + str(int(self.rotating[1:]) + 1)
            if self.on_token:
                self.on_token(request)
            if self.token_answer:
                return self.token_answer
            if refused:
                return 400, {"Content-Type": "application/json"}, b'{"error": "invalid_grant"}'
            body = {"access_token": next(self.tokens), "token_type": "Bearer",
                    "expires_in": next(self.lifetimes) if self.lifetimes else 3600}
            if rotated:
                body["refresh_token"] = rotated
            return 200, {"Content-Type": "application/json"}, json.dumps(body)
        assert request.path == ENGINE_PATH
        return 200, {"Content-Type": "application/json"}, json.dumps({"result": request.headers.get("authorization")})

    def token_requests(self):
        return [r for r in self.stub.requests if r.path == "/token"]

    def form(self, index=-1):
        return form_of(self.token_requests()[index])

    def grants(self):
        """The grant of each token request, in order: the refresh token sent, or "client_credentials"."""
        return [form_of(r).get("refresh_token", ["client_credentials"])[0] for r in self.token_requests()]


def form_of(request):
    return urllib.parse.parse_qs(request.body.decode())


@pytest.fixture
def provider(engine):
    return Provider(engine)


def api_messages(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "_voram_native.api_client"]


def expires_in(seconds):
    at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return at.isoformat()


class Voramctl:
    """The voramctl store under the temporary HOME: contexts dev (current) and prod, each signing in
    at the same issuer, and other."""

    def __init__(self, home, server, issuer, secret=None, with_oidc=True):
        self.dir = home / ".voramctl"
        self.dir.mkdir()
        oidc = ""
        if with_oidc:
            oidc = f"    oidc:\n      issuer: {issuer}/\n      clientId: cli\n      scopes: [engine]\n"
            if secret:
                oidc += f"      clientSecret: {secret}\n"
        self.contexts = (f"contexts:\n  dev:\n    server: {server}\n{oidc}  prod:\n    server: {server}\n{oidc}"
                         "  other:\n    server: http://unused\n")
        self.use("dev")

    def use(self, context):
        """Makes `context` current, for configurations whose engine client is built from now on."""
        (self.dir / "config").write_text(f"currentContext: {context}\n" + self.contexts)

    def file_of(self, context):
        return self.dir / "credentials" / context

    @property
    def file(self):
        return self.file_of("dev")

    def store(self, access="stored", refresh=None, expires=None, context="dev"):
        self.file.parent.mkdir(exist_ok=True)
        lines = [f"accessToken: '{access}'", f"refreshToken: {refresh if refresh is not None else 'null'}",
                 f"expiresAt: {expires if expires is not None else 'null'}"]
        self.file_of(context).write_text("\n".join(lines) + "\n")

    def stored(self):
        return {k: v.strip().strip("'\"") for k, v in (line.split(":", 1) for line in self.file.read_text().splitlines())}


@pytest.fixture
def voramctl(clean_env, engine):
    home, _ = clean_env
    return lambda **kwargs: Voramctl(home, engine.url, engine.url, **kwargs)


def run(config, **kwargs):
    return vn.execute_nodes(NODES_JSON, "t", config=config, **kwargs)


def in_threads(count, call):
    """`call(n)` on `count` threads started together; their results in the order they ended."""
    start = threading.Barrier(count)
    results = []

    def body(n):
        start.wait()
        results.append(call(n))

    threads = [threading.Thread(target=body, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


# ------------------------------------------------------------------------------ OAuth settings


def test_oauth_client_credentials_with_basic_auth_and_a_cached_token(provider, voramctl, logs):
    voramctl().store("ignored", expires=expires_in(3600))
    config = vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid", oauth_client_secret="oauth-secret-value",
                            oauth_token_endpoint=provider.stub.url + "/token", oauth_scopes=["read", "write"])
    assert run(config) == "Bearer tok-1"
    assert run(config) == "Bearer tok-1"
    assert len(provider.token_requests()) == 1
    token_request = provider.token_requests()[0]
    assert token_request.headers["authorization"] == "Basic " + base64.b64encode(b"cid:oauth-secret-value").decode()
    assert token_request.headers["accept"] == "application/json"
    assert provider.form() == {"grant_type": ["client_credentials"], "scope": ["read write"]}
    created = [m for _, m in api_messages(logs) if m.startswith("Voram API client created")]
    assert created == [f"Voram API client created — server={provider.stub.url}, timeout=120s, auth=OAuth, "
                       "tls_verify=true"]
    text = "\n".join(r.getMessage() for r in logs.records)
    assert "tok-1" not in text and "oauth-secret-value" not in text


def test_oauth_by_discovery_without_a_secret(provider, clean_env):
    config = vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid", oauth_issuer=provider.stub.url + "//")
    assert run(config) == "Bearer tok-1"
    assert [r.path for r in provider.stub.requests] == ["/.well-known/openid-configuration", "/token", ENGINE_PATH]
    assert "authorization" not in provider.token_requests()[0].headers
    assert provider.form() == {"grant_type": ["client_credentials"], "client_id": ["cid"]}


def test_oauth_failures_fail_the_request(provider, clean_env):
    provider.token_answer = (400, {"Content-Type": "application/json"}, b'{"error": "invalid_client"}')
    config = vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid",
                            oauth_token_endpoint=provider.stub.url + "/token")
    with pytest.raises(RuntimeError) as info:
        run(config)
    assert str(info.value).startswith(
        "Engine request failed: OAuth token acquisition failed: Failed fetching token: Server returned error response")
    with pytest.raises(RuntimeError) as info:
        run(vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid"))
    assert str(info.value) == ("Engine request failed: OAuth token acquisition failed: No token endpoint configured: "
                               "set token_endpoint, issuer, or authorize_endpoint")
    assert not any(r.path == ENGINE_PATH for r in provider.stub.requests)


def test_a_token_endpoint_holding_a_nul_fails_the_discovery(provider, clean_env):
    def reply(request):
        if request.path == "/.well-known/openid-configuration":
            document = {"token_endpoint": provider.stub.url + "/token\x00/other"}
            return 200, {"Content-Type": "application/json"}, json.dumps(document)
        return provider.reply(request)

    provider.stub.reply = reply
    with pytest.raises(RuntimeError) as info:
        run(vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid", oauth_issuer=provider.stub.url))
    assert str(info.value) == ("Engine request failed: OAuth token acquisition failed: OIDC discovery failed: "
                               "OIDC discovery document missing 'token_endpoint' field")
    assert [r.path for r in provider.stub.requests] == ["/.well-known/openid-configuration"]


def test_concurrent_requests_wait_for_one_oauth_token(provider, clean_env):
    provider.on_token = lambda request: time.sleep(0.3)
    config = vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid",
                            oauth_token_endpoint=provider.stub.url + "/token")
    assert in_threads(3, lambda n: run(config)) == ["Bearer tok-1"] * 3
    assert len(provider.token_requests()) == 1


def test_tokens_that_are_no_header_value_fail_the_request(provider, voramctl):
    provider.token_answer = (200, {"Content-Type": "application/json"},
                             json.dumps({"access_token": "a\nb", "token_type": "Bearer"}))
    oauth = vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid",
                           oauth_token_endpoint=provider.stub.url + "/token")
    store = voramctl()
    store.file.parent.mkdir()
    store.file.write_text('accessToken: "a\\nb"\n')
    for config, message in [(oauth, "Invalid OAuth token value: failed to parse header value"),
                            (vn.VoramConfig(), "Invalid voramctl token value: failed to parse header value")]:
        with pytest.raises(RuntimeError) as info:
            run(config)
        assert str(info.value) == "Engine request failed: " + message
    assert not any(r.path == ENGINE_PATH for r in provider.stub.requests)


def test_a_static_token_wins_over_oauth(provider, clean_env):
    config = vn.VoramConfig(url=provider.stub.url, auth_token="static", oauth_client_id="cid")
    assert run(config) == "static"
    assert provider.token_requests() == []


# ------------------------------------------------------------------------------ voramctl credentials


def test_voramctl_server_is_the_default_url_and_fresh_credentials_are_cached(provider, voramctl, logs):
    store = voramctl()
    store.store("fresh", expires=expires_in(3600))
    config = vn.VoramConfig()
    assert config.url == provider.stub.url
    assert run(config) == "Bearer fresh"
    store.store("changed", expires=expires_in(3600))
    assert run(config) == "Bearer fresh"
    messages = api_messages(logs)
    assert ("DEBUG", "Using fresh voramctl credentials from disk for context 'dev'") in messages
    assert ("DEBUG", "Using cached voramctl token for context 'dev'") in messages
    assert any(m.endswith("auth=voramctl credentials, tls_verify=true") for _, m in messages)
    # Another configuration has its own cache and reads the file again.
    assert run(vn.VoramConfig()) == "Bearer changed"


def test_expired_credentials_are_refreshed_and_saved(provider, voramctl, logs):
    store = voramctl(secret="ctx-secret")
    store.store("old", refresh="r1", expires=expires_in(20))
    assert run(vn.VoramConfig()) == "Bearer tok-1"
    # The refresh grant never sends the context's secret.
    assert provider.form() == {"grant_type": ["refresh_token"], "refresh_token": ["r1"], "client_id": ["cli"]}
    assert "authorization" not in provider.token_requests()[0].headers
    saved = store.stored()
    assert (saved["accessToken"], saved["refreshToken"]) == ("tok-1", "r1")
    assert stat.S_IMODE(os.stat(store.file).st_mode) == 0o600
    assert ("INFO", "Token refreshed successfully for context 'dev'") in api_messages(logs)
    text = "\n".join(r.getMessage() for r in logs.records)
    assert "tok-1" not in text and "ctx-secret" not in text and "r1" not in text


def test_a_refresh_that_cannot_be_saved_still_authorises(provider, voramctl, run_python):
    # No file may grow in that process (RLIMIT_FSIZE 0): the save of the refreshed tokens fails.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    result = run_python(f"""
        import logging, resource, sys
        import _voram_native as vn
        logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(levelname)s %(message)s")
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        print(vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig()))
    """)
    assert result.returncode == 0, result.stderr
    *warnings, answer = result.stdout.splitlines()
    assert answer == "Bearer tok-1"
    assert len(warnings) == 1 and warnings[0].startswith("WARNING Failed to save refreshed credentials to disk: ")
    assert store.stored()["accessToken"] == "old"


def test_client_credentials_grant_when_there_is_no_refresh_token(provider, voramctl, logs):
    store = voramctl(secret="ctx-secret")
    store.store("old", expires=expires_in(-60))
    assert run(vn.VoramConfig()) == "Bearer tok-1"
    token_request = provider.token_requests()[0]
    assert token_request.headers["authorization"] == "Basic " + base64.b64encode(b"cli:ctx-secret").decode()
    assert provider.form() == {"grant_type": ["client_credentials"], "scope": ["engine"]}
    assert store.stored()["accessToken"] == "tok-1" and store.stored()["refreshToken"] == "null"
    messages = api_messages(logs)
    assert ("DEBUG", "Attempting client_credentials grant for context 'dev'") in messages
    assert ("INFO", "Acquired token via client_credentials for context 'dev'") in messages


def test_an_expired_token_is_the_last_resort(provider, voramctl, logs):
    store = voramctl(secret="ctx-secret")
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.token_answer = (500, {"Content-Type": "application/json"}, b'{"error": "server_error"}')
    config = vn.VoramConfig()
    assert run(config) == "Bearer old"
    messages = api_messages(logs)
    assert ("WARNING", "Token refresh failed for context 'dev', trying fallbacks") in messages
    assert ("WARNING", "Using expired token for context 'dev' — server may reject it") in messages
    # Not cached: the next request tries again.
    before = len(provider.token_requests())
    run(config)
    assert len(provider.token_requests()) == before + 2


def test_credentials_refreshed_by_another_process_are_picked_up(provider, voramctl):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))

    def other_process_refreshes(request):
        store.store("theirs", refresh="r2", expires=expires_in(3600))

    provider.on_token = other_process_refreshes
    provider.token_answer = (400, {"Content-Type": "application/json"}, b'{"error": "invalid_grant"}')
    assert run(vn.VoramConfig()) == "Bearer theirs"


@pytest.mark.parametrize("with_oidc, credentials, message", [
    (False, None, "No voramctl credentials available for context 'dev' and no way to acquire them"),
    (True, ("", None), "No voramctl credentials available for context 'dev' and no way to acquire them"),
    (True, "broken", "Failed to load voramctl credentials: failed to parse "),
])
def test_voramctl_failures(provider, voramctl, with_oidc, credentials, message):
    store = voramctl(with_oidc=with_oidc)
    if credentials == "broken":
        store.file.parent.mkdir()
        store.file.write_text("accessToken: [unclosed\n")
    elif credentials:
        store.store(*credentials)
    with pytest.raises(RuntimeError) as info:
        run(vn.VoramConfig())
    assert str(info.value).startswith("Engine request failed: voramctl token acquisition failed: " + message)
    assert provider.token_requests() == []


def test_a_voramctl_issuer_holding_a_nul_is_refused_at_each_call(provider, voramctl):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    mended = store.contexts
    store.contexts = mended.replace(f"issuer: {provider.stub.url}/", f'issuer: "{provider.stub.url}/base\\0/other"')
    store.use("dev")
    config = vn.VoramConfig(url=provider.stub.url)
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            run(config)
        assert str(info.value) == "Invalid OAuth URL: the issuer of voramctl context 'dev' holds a NUL character"
    assert provider.stub.requests == []
    # No client was kept: once the issuer is mended, the same configuration refreshes through it.
    store.contexts = mended
    store.use("dev")
    assert run(config) == "Bearer tok-1"


def test_no_current_context_means_no_token_source(provider, clean_env, logs):
    home, _ = clean_env
    (home / ".voramctl").mkdir()
    (home / ".voramctl" / "config").write_text("currentContext: missing\ncontexts:\n  dev:\n    server: http://x\n")
    assert vn.VoramConfig().url == "https://engine.voram.example.com"
    assert run(vn.VoramConfig(url=provider.stub.url)) is None
    assert any(m.endswith("auth=none, tls_verify=true") for _, m in api_messages(logs))


def test_a_burst_with_an_expired_login_makes_one_refresh(provider, voramctl):
    # 64 threads, two configurations of the same context, a provider that rotates refresh tokens:
    # one discovery, one refresh, and every request carries the new token.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    provider.on_token = lambda request: time.sleep(0.3)
    configs = [vn.VoramConfig(), vn.VoramConfig()]
    assert in_threads(64, lambda n: run(configs[n % 2])) == ["Bearer tok-1"] * 64
    paths = [r.path for r in provider.stub.requests]
    assert (paths.count("/.well-known/openid-configuration"), paths.count("/token"), paths.count(ENGINE_PATH)) == (
        1, 1, 64)
    assert store.stored()["refreshToken"] == "r2"


def test_processes_that_share_an_expired_login_make_one_refresh(provider, voramctl, run_python):
    # 8 pre-forked workers of 8 threads each meet one expired login at once, with a provider whose
    # refresh tokens are single-use: one process refreshes, the others wait for it and take the
    # tokens it stored, so no request carries the expired token.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    provider.on_token = lambda request: time.sleep(0.3)
    go = store.dir.parent / "go"
    result = run_python(f"""
        import json, os, threading, time
        import _voram_native as vn
        config = vn.VoramConfig()

        def worker(write_end):
            while not os.path.exists({str(go)!r}):
                time.sleep(0.001)
            answers = []
            def call():
                try:
                    answers.append(vn.execute_nodes({NODES_JSON!r}, "t", config=config))
                except Exception as e:
                    answers.append(f"{{type(e).__name__}}: {{e}}")
            threads = [threading.Thread(target=call) for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            os.write(write_end, json.dumps(answers).encode())
            os._exit(0)

        workers = []
        for _ in range(8):
            read_end, write_end = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(read_end)
                worker(write_end)
            os.close(write_end)
            workers.append((pid, read_end))
        open({str(go)!r}, "w").close()
        answers = []
        for pid, read_end in workers:
            with os.fdopen(read_end) as pipe:
                answers += json.loads(pipe.read() or "[]")
            os.waitpid(pid, 0)
        print(json.dumps(answers))
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == ["Bearer tok-1"] * 64
    assert len(provider.token_requests()) == 1
    assert store.stored()["refreshToken"] == "r2"


@contextlib.contextmanager
def refresh_lock_held(store, context="dev"):
    """Another process's refresh of a context in progress: the lock on its credentials is held."""
    fd = os.open(store.file_of(context), os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


class Call:
    """`call()` on a thread of its own."""

    def __init__(self, call):
        self.outcome = []
        self.thread = threading.Thread(target=self.body, args=(call,), daemon=True)
        self.thread.start()

    def body(self, call):
        try:
            self.outcome.append(call())
        except Exception as e:
            self.outcome.append(e)

    def result(self, seconds):
        """What the call returned, or the exception it raised. It must end within `seconds`: a wait
        that ignores its time limit would hang the test."""
        self.thread.join(seconds)
        assert self.outcome, f"still waiting after {seconds} s"
        return self.outcome[0]


def lock_timed_out(seconds):
    return ("WARNING", "Token refresh failed for context 'dev', trying fallbacks: another refresh (in this or "
            f"another process) held the login's lock longer than this call may wait ({seconds} s)")


# A call waits for another's refresh as long as its own time limit; without one, as long as a
# refresh with the configuration's limit on each of its two requests may take, and a second more.
@pytest.mark.parametrize("config_limit, call_limit, wait", [(1, None, 3), (60, 1, 1)])
def test_a_refresh_waits_for_another_process_no_longer_than_its_wait_limit(provider, voramctl, logs,
                                                                           config_limit, call_limit, wait):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
    limit = {} if call_limit is None else {"timeout_seconds": call_limit}
    with refresh_lock_held(store):
        # The refresh counts as failed: the fallbacks follow, down to the expired token.
        call = Call(lambda: builder.execute(config=vn.VoramConfig(timeout_seconds=config_limit), **limit))
        assert call.result(20) == "Bearer old"
    assert provider.token_requests() == []
    assert lock_timed_out(wait) in api_messages(logs)
    assert run(vn.VoramConfig(timeout_seconds=1)) == "Bearer tok-1"


def test_a_call_waiting_for_another_threads_refresh_waits_no_longer_than_its_time_limit(provider, voramctl, logs):
    # One thread's refresh waits for the lock that another process holds; a call of another
    # thread, with a shorter time limit, waits for that refresh only as long as its own limit.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    config = vn.VoramConfig(timeout_seconds=30)
    builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
    refreshing = ("DEBUG", "Refreshing expired token via OIDC for context 'dev'")
    with refresh_lock_held(store):
        first = Call(lambda: run(config))
        deadline = time.monotonic() + 10
        while refreshing not in api_messages(logs) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert Call(lambda: builder.execute(config=config, timeout_seconds=1)).result(20) == "Bearer old"
        assert lock_timed_out(1) in api_messages(logs)
    assert first.result(20) == "Bearer tok-1"


def test_refreshes_of_different_contexts_do_not_wait_for_each_other(provider, voramctl):
    # dev's identity provider answers late; prod's refresh goes ahead meanwhile.
    store = voramctl()
    for context in ("dev", "prod"):
        store.store(f"old-{context}", refresh=f"r-{context}", expires=expires_in(-60), context=context)
    dev_refreshing = threading.Event()

    def dev_answers_late(request):
        if form_of(request)["refresh_token"] == ["r-dev"]:
            dev_refreshing.set()
            time.sleep(4)

    provider.on_token = dev_answers_late
    dev = vn.VoramConfig(timeout_seconds=10)
    answers = {}
    thread = threading.Thread(target=lambda: answers.update(dev=run(dev)))
    thread.start()
    assert dev_refreshing.wait(10)
    store.use("prod")
    answers["prod"] = run(vn.VoramConfig(timeout_seconds=2))
    thread.join()
    assert answers == {"prod": "Bearer tok-1", "dev": "Bearer tok-2"}


def test_a_process_waiting_for_a_refresh_with_the_same_time_limit_sees_its_outcome(provider, voramctl, logs):
    # Discovery and token request take 1.2 s each, the time limit is 2 s: each request is within the
    # limit, and the process waiting for the lock (which began later) waits as long as such a
    # refresh may take, so both send the new token.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    discovering = threading.Event()

    def slow(request):
        discovering.set()
        time.sleep(1.2)

    provider.on_discovery = provider.on_token = slow
    holder = subprocess.Popen(
        [sys.executable, "-c", "import _voram_native as vn; "
         f"print(vn.execute_nodes({NODES_JSON!r}, 't', config=vn.VoramConfig(timeout_seconds=2)))"],
        env=dict(os.environ), stdout=subprocess.PIPE, text=True)
    try:
        assert discovering.wait(10)
        time.sleep(0.5)
        waiter = run(vn.VoramConfig(timeout_seconds=2))
        held = holder.communicate(timeout=20)[0].strip()
    finally:
        holder.kill()
        holder.wait()
    assert (waiter, held) == ("Bearer tok-1", "Bearer tok-1")
    assert len(provider.token_requests()) == 1
    assert store.stored()["refreshToken"] == "r2"
    assert [m for level, m in api_messages(logs) if level == "WARNING"] == []


def test_a_logout_while_waiting_for_the_lock_is_not_undone(provider, voramctl, logs):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    refreshing = ("DEBUG", "Refreshing expired token via OIDC for context 'dev'")
    with refresh_lock_held(store):
        waiter = Call(lambda: run(vn.VoramConfig(timeout_seconds=10)))
        deadline = time.monotonic() + 10
        while refreshing not in api_messages(logs) and time.monotonic() < deadline:
            time.sleep(0.01)
        store.file.unlink()  # voramctl logout
    assert str(waiter.result(20)) == ("Engine request failed: voramctl token acquisition failed: No voramctl "
                                      "credentials available for context 'dev' and no way to acquire them")
    assert not store.file.exists()
    assert provider.token_requests() == []


@pytest.mark.parametrize("slow, limits", [
    ({"token": 1.5}, [1]),
    ({"discovery": 0.8, "token": 0.8}, [1]),
    ({"token": 2}, [1, 20]),
], ids=["token request", "discovery and token request", "two calls"])
def test_a_calls_own_time_limit_never_cuts_a_refresh_short(provider, voramctl, logs, slow, limits):
    # A provider that rotates single-use refresh tokens, a configuration limit of 30 s and calls
    # with a shorter limit of their own (the second call 0.3 s after the first): the refresh's
    # requests take as long as they need, its answer is kept, and every call sends the new token.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    provider.on_discovery = lambda request: time.sleep(slow.get("discovery", 0))
    provider.on_token = lambda request: time.sleep(slow.get("token", 0))
    config = vn.VoramConfig(timeout_seconds=30)
    calls = []
    for limit in limits:
        builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
        calls.append(Call(lambda builder=builder, limit=limit: builder.execute(config=config, timeout_seconds=limit)))
        time.sleep(0.3)
    assert [call.result(20) for call in calls] == ["Bearer tok-1"] * len(limits)
    assert len(provider.token_requests()) == 1
    assert store.stored()["refreshToken"] == "r2"
    assert [m for level, m in api_messages(logs) if level == "WARNING"] == []


def test_a_calls_wait_that_runs_out_is_no_outcome_for_a_call_with_time_left(provider, voramctl, logs):
    # Another process holds the lock. A (1 s) waits for it in vain and falls back to the expired
    # token; B (20 s), waiting for A's look-up, looks again and waits for the lock itself.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    config = vn.VoramConfig(timeout_seconds=30)
    refreshing = ("DEBUG", "Refreshing expired token via OIDC for context 'dev'")

    def execute(limit):
        builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
        return Call(lambda: builder.execute(config=config, timeout_seconds=limit))

    with refresh_lock_held(store):
        a = execute(1)
        deadline = time.monotonic() + 10
        while refreshing not in api_messages(logs) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)
        b = execute(20)
        assert a.result(20) == "Bearer old"
        time.sleep(1)
    assert b.result(20) == "Bearer tok-1"
    assert len(provider.token_requests()) == 1
    warnings = [m for level, m in api_messages(logs) if level == "WARNING"]
    assert warnings == [lock_timed_out(1)[1], "Using expired token for context 'dev' — server may reject it"]


@pytest.mark.parametrize("meanwhile, answer", [
    ("logout", "RuntimeError: Engine request failed: voramctl token acquisition failed: No voramctl credentials "
               "available for context 'dev' and no way to acquire them"),
    ("new login", "Bearer new-login"),
    # The client-credentials grant that follows serves the call, and leaves the logout as it is.
    ("logout, with a client secret", "Bearer tok-2"),
])
def test_a_login_changed_during_this_processs_refresh_is_not_overwritten(provider, voramctl, logs, meanwhile, answer):
    # `voramctl logout` removes the file, `voramctl login` puts a new one in its place, while this
    # process's refresh waits for its token: the refreshed tokens are not written over either.
    store = voramctl(secret="ctx-secret" if "secret" in meanwhile else None)
    store.store("old", refresh="r1", expires=expires_in(-60))

    def change_the_login(request):
        if form_of(request)["grant_type"] != ["refresh_token"]:
            return
        store.file.unlink()
        if meanwhile == "new login":
            store.store("new-login", refresh="r-new", expires=expires_in(3600))

    provider.on_token = change_the_login
    try:
        outcome = run(vn.VoramConfig())
    except RuntimeError as error:
        outcome = f"RuntimeError: {error}"
    assert outcome == answer
    if meanwhile.startswith("logout"):
        assert not store.file.exists()
    else:
        assert (store.stored()["accessToken"], store.stored()["refreshToken"]) == ("new-login", "r-new")
    assert ("INFO", "Token refreshed successfully for context 'dev'") not in api_messages(logs)


def test_a_fallback_grant_leaves_the_store_to_the_refresh_that_holds_the_lock(provider, voramctl, logs):
    # A's refresh waits for its answer while it holds the lock; B (1 s) gives up waiting and obtains
    # a client-credentials token, which it uses without saving it: A then saves its own answer with
    # the rotated refresh token, rather than taking B's file for a new login and dropping it.
    store = voramctl(secret="ctx-secret")
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    refreshing, release = threading.Event(), threading.Event()

    def hold_the_refresh(request):
        if form_of(request)["grant_type"] == ["refresh_token"]:
            refreshing.set()
            assert release.wait(20)

    provider.on_token = hold_the_refresh
    config = vn.VoramConfig(timeout_seconds=30)
    a = Call(lambda: run(config))
    assert refreshing.wait(10)
    builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
    assert builder.execute(config=config, timeout_seconds=1) == "Bearer tok-1"
    assert (store.stored()["accessToken"], store.stored()["refreshToken"]) == ("old", "r1")
    release.set()
    assert a.result(20) == "Bearer tok-2"
    assert (store.stored()["accessToken"], store.stored()["refreshToken"]) == ("tok-2", "r2")


def test_the_lock_of_a_process_that_dies_while_refreshing_is_let_go(provider, voramctl, tmp_path):
    # A process dies in the middle of its refresh while a child it forked meanwhile lives on: the
    # child holds no copy of the lock, so the next refresh goes ahead at once.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    refreshing, forked = tmp_path / "refreshing", tmp_path / "forked"

    def first_refresh_hangs(request):
        if not refreshing.exists():
            refreshing.touch()
            time.sleep(20)

    provider.on_token = first_refresh_hangs
    script = f"""
import os, threading, time
import _voram_native as vn
def fork_a_child():
    while not os.path.exists({str(refreshing)!r}):
        time.sleep(0.005)
    if os.fork() == 0:
        open({str(forked)!r}, "w").write(str(os.getpid()))
        time.sleep(60)
        os._exit(0)
threading.Thread(target=fork_a_child, daemon=True).start()
vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig())
"""
    dying = subprocess.Popen([sys.executable, "-c", script], env=dict(os.environ))
    try:
        deadline = time.monotonic() + 20
        while not forked.exists() or not forked.read_text():
            assert time.monotonic() < deadline and dying.poll() is None
            time.sleep(0.01)
        dying.kill()
        dying.wait()
        assert run(vn.VoramConfig(timeout_seconds=5)) == "Bearer tok-1"
    finally:
        dying.kill()
        dying.wait()
        if forked.exists() and forked.read_text():
            os.kill(int(forked.read_text()), signal.SIGKILL)


def test_a_failed_refresh_is_reported_to_every_waiting_caller(provider, voramctl, logs):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.token_answer = (400, {"Content-Type": "application/json"}, b'{"error": "invalid_grant"}')
    provider.on_token = lambda request: time.sleep(0.3)
    config = vn.VoramConfig()
    # Each caller gets the outcome of the one refresh: here the expired token, the last resort.
    assert in_threads(16, lambda n: run(config)) == ["Bearer old"] * 16
    assert len(provider.token_requests()) == 1
    assert api_messages(logs).count(("WARNING", "Token refresh failed for context 'dev', trying fallbacks")) == 1
    # The next call tries again.
    provider.token_answer = None
    assert run(config) == "Bearer tok-1"
    assert len(provider.token_requests()) == 2


def already_sent():
    return ("WARNING", "Token refresh failed for context 'dev', trying fallbacks: another call in this process sent "
            "the login's refresh token")


def interrupted_child(script, arrived, presses):
    """Runs `script` in a child interpreter, sends it `presses` SIGINTs 0.3 s apart once `arrived` is
    set, and returns what it printed."""
    child = subprocess.Popen([sys.executable, "-c", script], env=dict(os.environ), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert arrived.wait(20)
        for _ in range(presses):
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    return out


def interrupted_refresh_warning(context="dev"):
    return (f"WARNING Interrupted while refreshing the token for context '{context}': the call finishes its token "
            "request so that the login is kept, then stops; a second Ctrl-C stops at once")


# Ctrl-C (SIGINT to the process) while the refresh of an expired login runs on the main thread, with
# a provider that spends the refresh token as the request arrives and answers 1.5 s later. Once sent,
# the token request runs on at the first Ctrl-C and its tokens are saved, then KeyboardInterrupt is
# raised and the engine request is not sent; a second Ctrl-C stops at once, losing that answer. Any
# other step, such as the discovery before it, stops at the first. The next call shows what was kept.
@pytest.mark.parametrize("during, presses, stored, next_call", [
    ("token", 1, ("tok-1", "r2"), "Bearer tok-1"),
    ("token", 2, ("old", "r1"), "Bearer old"),
    # The second Ctrl-C comes while a logging handler handles the warning of the first.
    ("token, slow handler", 2, ("old", "r1"), "Bearer old"),
    ("discovery", 1, ("tok-1", "r2"), "Bearer tok-1"),
], ids=["token request, one Ctrl-C", "token request, two Ctrl-C", "token request, two Ctrl-C, slow handler",
        "discovery, one Ctrl-C"])
def test_ctrl_c_lets_a_sent_token_request_finish_so_the_login_is_kept(provider, voramctl, during, presses, stored,
                                                                      next_call):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    arrived = threading.Event()

    def slow_once(request):
        if not arrived.is_set():
            arrived.set()
            time.sleep(2.5)

    if during.startswith("token"):
        provider.on_token = slow_once
    else:
        provider.on_discovery = slow_once
    out = interrupted_child(f"""
import logging, sys, time
import _voram_native as vn
logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(levelname)s %(message)s")
class Slow(logging.Handler):
    def emit(self, record):
        if {during.endswith("slow handler")!r} and record.getMessage().startswith("Interrupted while refreshing"):
            time.sleep(1)
logging.getLogger().addHandler(Slow())
try:
    vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig(timeout_seconds=10))
    print("finished")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
print(vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig(timeout_seconds=10)))
""", arrived, presses)
    lines = out.splitlines()
    assert "KeyboardInterrupt" in lines and "finished" not in lines
    assert lines[-1] == next_call
    assert lines.count(interrupted_refresh_warning()) == (1 if during.startswith("token") else 0)
    assert (store.stored()["accessToken"], store.stored()["refreshToken"]) == stored
    # The interrupted call sent nothing to the engine; the next call did.
    assert [r.path for r in provider.stub.requests].count(ENGINE_PATH) == 1


# A full disk (no file may grow in that process): the refreshed tokens stay in the process for their
# context. The next refresh sends their refresh token, each later look-up saves them again, and once
# the disk has room they are saved, unless the login changed on disk meanwhile, which wins.
@pytest.mark.parametrize("meanwhile", [None, "new login"])
def test_refreshed_tokens_that_cannot_be_saved_are_kept_in_the_process(provider, voramctl, run_python, meanwhile):
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    provider.lifetimes = iter([20, 3600, 3600])  # the first answer is expired at once: the next call refreshes
    new_login = "accessToken: new-login\nrefreshToken: r-new\nexpiresAt: " + expires_in(3600) + "\n"
    result = run_python(f"""
        import logging, os, resource, sys
        import _voram_native as vn
        logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(levelname)s %(message)s")
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        run = lambda: print(vn.execute_nodes({NODES_JSON!r}, "t", config=vn.VoramConfig()))
        resource.setrlimit(resource.RLIMIT_FSIZE, (0, hard))
        run()
        run()
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
        if {meanwhile!r}:
            with open({str(store.file)!r} + ".new", "w") as f:
                f.write({new_login!r})
            os.replace({str(store.file)!r} + ".new", {str(store.file)!r})
        run()
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    answers = [line for line in lines if line.startswith("Bearer")]
    warnings = [line for line in lines if line.startswith("WARNING")]
    assert answers == ["Bearer tok-1", "Bearer tok-2", "Bearer new-login" if meanwhile else "Bearer tok-2"]
    assert provider.grants() == ["r1", "r2"]
    assert len(warnings) == 2 and all(
        w.startswith("WARNING Failed to save refreshed credentials to disk: ") and
        w.endswith("; the new login is kept in this process until it can be saved") for w in warnings)
    saved = store.stored()
    assert (saved["accessToken"], saved["refreshToken"]) == (("new-login", "r-new") if meanwhile else ("tok-2", "r3"))


def test_a_late_client_credentials_token_leaves_another_processs_refreshed_login(provider, voramctl):
    # P1 (no limit of its own) refreshes r1 -> r2 in 1.5 s, holding the lock. P2 (1 s) starts 0.1 s
    # after P1's token request, gives up waiting for the lock, and obtains a client-credentials token
    # in 1 s, which comes after P1 saved its outcome: P2's token serves its call unsaved, and the
    # file keeps P1's rotated refresh token.
    store = voramctl(secret="ctx-secret")
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1"
    refreshing = threading.Event()

    def slow(request):
        if form_of(request)["grant_type"] == ["refresh_token"]:
            refreshing.set()
            time.sleep(1.5)
        else:
            time.sleep(1.0)

    provider.on_token = slow
    p1 = subprocess.Popen(
        [sys.executable, "-c", f"import _voram_native as vn; print(vn.execute_nodes({NODES_JSON!r}, 't', "
                               "config=vn.VoramConfig(timeout_seconds=10)))"],
        env=dict(os.environ), stdout=subprocess.PIPE, text=True)
    try:
        assert refreshing.wait(20)
        time.sleep(0.1)
        builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
        p2 = builder.execute(config=vn.VoramConfig(timeout_seconds=10), timeout_seconds=1)
        p1_answer = p1.communicate(timeout=20)[0].strip()
    finally:
        p1.kill()
        p1.wait()
    assert provider.grants() == ["r1", "client_credentials"]
    saved = store.stored()
    assert p1_answer == "Bearer " + saved["accessToken"] and saved["refreshToken"] == "r2"
    assert p2.startswith("Bearer tok-") and p2 != p1_answer


# The configuration's limit is 2 s, discovery and each token request take 1.6 s, the stored refresh
# token is refused and a client secret is set: A's look-up (refresh, then the client-credentials
# grant) takes 6.4 s. B starts 0.2 s later. Without a limit of its own B waits for A's whole
# look-up and takes its outcome; with one (4 s) its wait runs out while A obtains its grant, and B
# goes on alone, but never sends the refresh token A has sent.
@pytest.mark.parametrize("b_limit, grants", [
    (None, ["r1", "client_credentials"]),
    (4, ["r1", "client_credentials", "client_credentials"]),
])
def test_threads_send_one_refresh_per_expired_login_also_when_it_fails(provider, voramctl, logs, b_limit, grants):
    store = voramctl(secret="ctx-secret")
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r9"  # r1 is refused with invalid_grant
    discovering = threading.Event()

    def slow(request):
        discovering.set()
        time.sleep(1.6)

    provider.on_discovery = provider.on_token = slow
    config = vn.VoramConfig(timeout_seconds=2)
    a = Call(lambda: run(config))
    assert discovering.wait(10)
    time.sleep(0.2)
    builder = vn.TableBuilder([vn.sql_column("t", "Int", "dv", "1")])
    limit = {} if b_limit is None else {"timeout_seconds": b_limit}
    b = Call(lambda: builder.execute(config=config, **limit))
    answers = [a.result(30), b.result(30)]
    assert provider.grants() == grants
    assert all(answer.startswith("Bearer tok-") for answer in answers)
    if b_limit is None:
        assert answers[0] == answers[1]
    else:
        assert already_sent() in api_messages(logs)


# A thread (no limit of its own) waits for the main thread's look-up, which Ctrl-C stops and so
# tells it nothing: the thread then looks up itself, but never sends the refresh token the main
# thread sent. Stopped during the refresh's token request (twice), or during the client-credentials
# grant that follows a refused refresh.
@pytest.mark.parametrize("during, grants, waiter", [
    ("refresh", ["r1"], "Bearer old"),
    ("grant", ["r1", "client_credentials", "client_credentials"], "Bearer tok-1"),
])
def test_a_look_up_stopped_by_ctrl_c_leaves_its_refresh_token_unsent_by_the_next(provider, voramctl, during, grants,
                                                                                 waiter):
    store = voramctl(secret="ctx-secret" if during == "grant" else None)
    store.store("old", refresh="r1", expires=expires_in(-60))
    provider.rotating = "r1" if during == "refresh" else "r9"  # "grant": r1 is refused
    arrived = threading.Event()

    def slow_once(request):
        if form_of(request)["grant_type"] == [("refresh_token" if during == "refresh" else "client_credentials")] and \
                not arrived.is_set():
            arrived.set()
            time.sleep(2)

    provider.on_token = slow_once
    out = interrupted_child(f"""
import threading, time
import _voram_native as vn
config = vn.VoramConfig(timeout_seconds=10)
answers = []
waiter = threading.Thread(target=lambda: (time.sleep(0.3), answers.append(vn.execute_nodes({NODES_JSON!r}, "t",
                                                                                            config=config))))
waiter.start()
try:
    vn.execute_nodes({NODES_JSON!r}, "t", config=config)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
waiter.join()
print(answers[0])
""", arrived, 2 if during == "refresh" else 1)
    assert out.splitlines() == ["KeyboardInterrupt", waiter]
    assert provider.grants() == grants


def test_calls_that_wait_for_a_stuck_lock_in_turn_wait_once_in_all(provider, voramctl, logs):
    # Another process holds the lock. Five calls without a limit of their own (configuration limit
    # 1 s, so 3 s for the lock) start together: the first waits for the lock, the others for it, and
    # then for the lock only as long as is left of their own 3 s.
    store = voramctl()
    store.store("old", refresh="r1", expires=expires_in(-60))
    config = vn.VoramConfig(timeout_seconds=1)
    with refresh_lock_held(store):
        calls = [Call(lambda: run(config)) for _ in range(5)]
        assert [call.result(8) for call in calls] == ["Bearer old"] * 5
    assert provider.token_requests() == []


@pytest.mark.parametrize("answer, message", [
    (None, "failed to reach OIDC issuer at {}: "),
    ((200, {"Content-Type": "text/html"}, b"<html>"), "invalid OIDC discovery response from {}: "),
])
def test_a_password_in_the_issuer_url_is_masked(provider, clean_env, logs, answer, message):
    host = provider.stub.url.removeprefix("http://")
    issuer = f"http://user:pa55word@{host if answer else '127.0.0.1:1'}/"
    shown = issuer.replace("pa55word", "***") + ".well-known/openid-configuration"
    if answer:
        provider.stub.reply = lambda request: answer
    with pytest.raises(RuntimeError) as info:
        run(vn.VoramConfig(url=provider.stub.url, oauth_client_id="cid", oauth_issuer=issuer))
    assert str(info.value).startswith("Engine request failed: OAuth token acquisition failed: OIDC discovery failed: " +
                                      message.format(shown))
    assert "pa55word" not in str(info.value)
    assert "pa55word" not in "\n".join(r.getMessage() for r in logs.records)

"""Requests in the situations real programs put them in: os.fork() with connections, tokens and
log records in use, the interpreter exiting while requests are in flight, and Ctrl-C. Each
scenario runs in a fresh interpreter against stand-ins on 127.0.0.1, under a time limit."""

import collections
import fcntl
import json
import os
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from engine_stub import clean_env, engine, tls_engine, tls_files  # noqa: F401  (fixtures)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])
ENGINE_PATH = "/api/v1/calculate/single"
DISCOVERY_PATH = "/.well-known/openid-configuration"

# Shared by the scripts: a call that reports its outcome as text, a wait for a file that a stand-in
# creates, and a child process that is waited for with a time limit (and killed when it overruns,
# so no process is left behind).
PRELUDE = """
import json, os, signal, sys, threading, time
import _voram_native as vn

# Ctrl-C raises KeyboardInterrupt even when the test runner was started with SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)

def call(target, config):
    try:
        return vn.execute_nodes(NODES_JSON, target, config=config)
    except Exception as e:
        return f"{type(e).__name__}: {e}"

def fork_and_call(target, config):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.write(write_end, json.dumps(call(target, config)).encode())
        os._exit(0)
    os.close(write_end)
    return pid, read_end

def wait_for_file(path, limit=10):
    deadline = time.monotonic() + limit
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.01)

def child_answer(pid, read_end, limit=15):
    deadline = time.monotonic() + limit
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "child hung"
        time.sleep(0.01)
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    return json.loads(text) if text else "child wrote nothing"

# The interpreter then finalises slowly: the last garbage collection meets a __del__ that sleeps.
class SlowFinalisation:
    def __del__(self, sleep=time.sleep):
        sleep(2)

def slow_finalisation():
    slow = SlowFinalisation()
    slow.cycle = slow
"""


def script(body, **values):
    assignments = "".join(f"{name} = {value!r}\n" for name, value in values.items())
    return assignments + PRELUDE + textwrap.dedent(body)


class Router:
    """The stub's answers: discovery, a token endpoint handing out tok-1, tok-2, ... in the order
    the requests arrive, and an engine echoing the target node's name (or the Authorization value
    for target "auth"). The first request to a path in `slow` waits `delay` seconds before it is
    answered, and creates the file `mark` when it arrives."""

    def __init__(self, stub, slow=(), delay=30.0, engine_delay=0.0, mark=None):
        self.stub, self.slow, self.delay, self.engine_delay, self.mark = stub, set(slow), delay, engine_delay, mark
        self.lock = threading.Lock()
        self.tokens = 0
        stub.reply = self.reply

    def reply(self, request):
        with self.lock:
            wait = request.path in self.slow
            self.slow.discard(request.path)
            if request.path == "/token":
                self.tokens += 1
                token = f"tok-{self.tokens}"
        if wait:
            if self.mark:
                self.mark.touch()
            time.sleep(self.delay)
        if request.path == DISCOVERY_PATH:
            return 200, {"Content-Type": "application/json"}, json.dumps({"token_endpoint": self.stub.url + "/token"})
        if request.path == "/token":
            body = {"access_token": token, "token_type": "Bearer", "expires_in": 3600, "refresh_token": "r-next"}
            return 200, {"Content-Type": "application/json"}, json.dumps(body)
        target = request.json()["target_node_name"]
        if target.startswith("slow"):
            time.sleep(self.delay)
        elif target.startswith("engine-delay"):
            time.sleep(self.engine_delay)
        result = request.headers.get("authorization") if target == "auth" else target
        return 200, {"Content-Type": "application/json"}, json.dumps({"result": result})


def write_voramctl(home, url, access="old", refresh="r1"):
    folder = home / ".voramctl"
    (folder / "credentials").mkdir(parents=True)
    (folder / "config").write_text(
        f"currentContext: dev\ncontexts:\n  dev:\n    server: {url}\n    oidc:\n      issuer: {url}\n      clientId: cli\n")
    (folder / "credentials" / "dev").write_text(
        f"accessToken: {access}\nrefreshToken: {refresh}\nexpiresAt: '2001-01-01T00:00:00Z'\n")


def token_config(source, url, home):
    """The configuration expression of a token source, with the voramctl store it needs."""
    if source.startswith("voramctl"):
        write_voramctl(home, url)
        return "vn.VoramConfig()"
    if source == "oauth discovery":
        return f"vn.VoramConfig(url={url!r}, oauth_client_id='cid', oauth_issuer={url!r})"
    if source == "oauth grant":
        return f"vn.VoramConfig(url={url!r}, oauth_client_id='cid', oauth_token_endpoint={url + '/token'!r})"
    return f"vn.VoramConfig(url={url!r})"


# ------------------------------------------------------------------------------------- fork


def test_a_forked_child_never_shares_its_parents_connections(engine, run_python):
    Router(engine, engine_delay=0.3)
    result = run_python(script("""
        config = vn.VoramConfig(url=URL, timeout_seconds=10)
        assert call("engine-delay warm-up", config) == "engine-delay warm-up"
        for n in range(6):
            pid, pipe = fork_and_call(f"engine-delay child {n}", config)
            mine = call(f"engine-delay parent {n}", config)
            print(json.dumps([mine, child_answer(pid, pipe)]))
    """, URL=engine.url, NODES_JSON=NODES_JSON), timeout=60)
    assert result.returncode == 0, result.stderr
    rounds = [json.loads(line) for line in result.stdout.splitlines()]
    assert rounds == [[f"engine-delay parent {n}", f"engine-delay child {n}"] for n in range(6)]


@pytest.mark.parametrize("source, child_token", [("oauth discovery", "tok-2"), ("voramctl refresh", "tok-1")])
def test_a_child_forked_during_a_token_request_gets_its_own_token(engine, clean_env, run_python, source,
                                                                 child_token):
    # A parent thread waits for the token endpoint when the process forks: the child must not
    # wait for a token request of a thread it does not have. A voramctl child waits for its parent
    # process's refresh, as any other process would, and takes the tokens it stored.
    home, _ = clean_env
    mark = home / "token-requested"
    Router(engine, slow={"/token"}, delay=3, mark=mark)
    result = run_python(script(f"""
        config = {token_config(source, engine.url, home)}
        parent = threading.Thread(target=lambda: print("parent", call("auth", config), flush=True))
        parent.start()
        wait_for_file(MARK)
        pid, pipe = fork_and_call("auth", config)
        print("child", child_answer(pid, pipe), flush=True)
        parent.join()
    """, NODES_JSON=NODES_JSON, MARK=str(mark)), timeout=60)
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.splitlines()) == [f"child Bearer {child_token}", "parent Bearer tok-1"]


def test_a_child_forked_during_a_refresh_closes_none_of_its_own_files(engine, clean_env, run_python):
    # A signal handler forks while the main thread's refresh holds the login's lock and waits for
    # the token endpoint; the child opens a file of its own there, then goes back into the refresh.
    # The child never had the lock: nothing it opened may be unlocked or closed on the lock's behalf.
    home, _ = clean_env
    mark = home / "token-requested"
    Router(engine, slow={"/token"}, delay=1, mark=mark)
    write_voramctl(home, engine.url)
    result = run_python(script("""
        opened, children = [], []
        def fork_and_open(*args):
            pid = os.fork()
            if pid == 0:
                opened.append(open(CHILD_FILE, "w"))
            else:
                children.append(pid)
        signal.signal(signal.SIGUSR1, fork_and_open)
        def signal_during_the_token_request():
            wait_for_file(MARK)
            os.kill(os.getpid(), signal.SIGUSR1)
        threading.Thread(target=signal_during_the_token_request, daemon=True).start()
        call("auth", vn.VoramConfig(timeout_seconds=5))
        if opened:
            mine = opened[0]
            same = os.fstat(mine.fileno()).st_ino == os.stat(CHILD_FILE).st_ino
            mine.write("written by the child")
            mine.close()
            os._exit(0 if same else 3)
        deadline = time.monotonic() + 15
        while (ended := os.waitpid(children[0], os.WNOHANG)) == (0, 0) and time.monotonic() < deadline:
            time.sleep(0.01)
        if ended[0] == 0:
            os.kill(children[0], signal.SIGKILL)
        print("child exit status", os.waitstatus_to_exitcode(ended[1]) if ended[0] else "hung")
    """, NODES_JSON=NODES_JSON, MARK=str(mark), CHILD_FILE=str(home / "child-file")), timeout=60)
    assert (result.returncode, result.stdout) == (0, "child exit status 0\n"), result.stderr
    assert (home / "child-file").read_text() == "written by the child"


# ------------------------------------------------------------------------- interpreter exit


def test_interpreter_exit_with_requests_in_flight(engine, run_python):
    # The interpreter finalises slowly (the last garbage collection meets a __del__ that sleeps),
    # so the eight requests end while it finalises: their threads are stopped when they ask for
    # the interpreter lock back.
    Router(engine, engine_delay=1)
    result = run_python(script("""
        config = vn.VoramConfig(url=URL)
        slow_finalisation()
        started = threading.Barrier(9)
        def request():
            started.wait()
            call("engine-delay", config)
        for _ in range(8):
            threading.Thread(target=request, daemon=True).start()
        started.wait()
        time.sleep(0.2)
        print("main thread done")
    """, URL=engine.url, NODES_JSON=NODES_JSON), timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "main thread done\n", "")


@pytest.mark.parametrize("ssl_first", [False, True], ids=["module first", "ssl first"])
def test_exit_while_daemon_threads_are_in_https_requests(tls_engine, run_python, ssl_first):
    # OpenSSL frees its global state from an exit handler of its own, while daemon threads may
    # still be inside a TLS handshake or read, or ending. In each exit (a fresh interpreter) 32
    # daemon threads loop on requests; OpenSSL is set up first by the module or by Python's ssl.
    # Several exits run at once, and there are many: before the module kept its threads out of
    # OpenSSL at exit, a quarter of them died by SIGSEGV or SIGABRT.
    exit_script = ("import ssl\n" if ssl_first else "") + script("""
        config = vn.VoramConfig(url=URL, tls_no_verify=True)
        answered = threading.Semaphore(0)
        def loop():
            while True:
                call("t", config)
                answered.release()
        for _ in range(32):
            threading.Thread(target=loop, daemon=True).start()
        for _ in range(32):
            answered.acquire()
        sys.exit(3)
    """, URL=tls_engine.url, NODES_JSON=NODES_JSON)

    def exit_once(_):
        result = run_python(exit_script, timeout=20)
        return result.returncode, result.stderr

    with ThreadPoolExecutor(4) as pool:
        outcomes = collections.Counter(pool.map(exit_once, range(80)))
    assert outcomes == {(3, ""): 80}


def test_a_child_forked_inside_a_record_of_the_module_exits_with_its_own_status(engine, run_python):
    # A logging filter forks while it handles the module's record of a request: the child goes on
    # from inside that record, and its exit must not wait for records that no thread writes.
    Router(engine)
    result = run_python(script("""
        import logging
        children = []
        class ForkOnce(logging.Filter):
            def filter(self, record):
                if not children:
                    children.append(os.fork())
                return True
        logger = logging.getLogger("_voram_native.api_client")
        logger.setLevel(logging.INFO)
        logger.addFilter(ForkOnce())
        vn.reset_native_log_filter()
        answer = call("t", vn.VoramConfig(url=URL))
        if children[0] == 0:
            sys.exit(5)
        deadline = time.monotonic() + 10
        while (ended := os.waitpid(children[0], os.WNOHANG)) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(children[0], signal.SIGKILL)
                os.waitpid(children[0], 0)
                print("child hung")
                break
            time.sleep(0.01)
        else:
            print(answer, "child exit status", os.waitstatus_to_exitcode(ended[1]))
    """, URL=engine.url, NODES_JSON=NODES_JSON), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "t child exit status 5\n"


@pytest.mark.parametrize("wait", ["threading.Event().wait()", "time.sleep(1.5)"])
def test_exit_waits_only_briefly_for_a_record_of_another_thread(run_python, wait):
    # A daemon thread's logging filter is inside the module's record at exit: it never returns,
    # or returns only once the interpreter finalises (slowly), when its thread is ended as it asks
    # for the interpreter lock back. The
    # exit goes on after a short wait, and the ended thread unwinds without touching Python.
    result = run_python(script(f"""
        import logging
        inside = threading.Event()
        class Stuck(logging.Filter):
            def filter(self, record):
                inside.set()
                {wait}
                return True
        logger = logging.getLogger("_voram_native.stuck_test")
        logger.addFilter(Stuck())
        logger.setLevel(logging.INFO)
        slow_finalisation()
        threading.Thread(target=vn._testing_log, args=("_voram_native::stuck_test", "info", "stuck"),
                         kwargs={{"native_thread": False}}, daemon=True).start()
        inside.wait()
        print("exiting")
    """), timeout=30)
    assert (result.returncode, result.stdout, result.stderr) == (0, "exiting\n", "")


# ------------------------------------------------------------------------------------ logging


REFUSED_INSIDE_A_RECORD = (
    "RuntimeError: Cannot send a request from a logging handler or filter that handles a record of a request "
    "in progress on this thread; hand the work to another thread (for example with logging.handlers.QueueHandler)")


@pytest.mark.parametrize("logger, record, nested", [
    # Written before the request starts: the nested request runs on this thread and returns.
    ("_voram_native.table_builder", "execute_nodes — ", "nested"),
    # Written while the request runs: a nested request would wait for its own records, and so for
    # the handler's lock that this thread holds.
    ("_voram_native.api_client", "POST ", REFUSED_INSIDE_A_RECORD),
])
def test_a_logging_handler_that_runs_a_request(engine, run_python, logger, record, nested):
    Router(engine)
    result = run_python(script("""
        import logging
        nested = []
        class RunsARequest(logging.Handler):
            def emit(self, handled):
                if handled.getMessage().startswith(RECORD) and not nested:
                    nested.append("running")
                    nested[0] = call("nested", config)
        logging.getLogger(LOGGER).addHandler(RunsARequest())
        logging.getLogger("_voram_native").setLevel(logging.INFO)
        vn.reset_native_log_filter()
        config = vn.VoramConfig(url=URL)
        print(call("t", config))
        print(*nested)
        print(call("again", config))
    """, URL=engine.url, NODES_JSON=NODES_JSON, LOGGER=logger, RECORD=record), timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["t", nested, "again"]


# ------------------------------------------------------------------------------------ Ctrl-C


# A voramctl refresh's token request, once sent, runs on at the first Ctrl-C (its answer may hold
# the only valid refresh token); test_authorisation covers it. Its discovery stops at once.
@pytest.mark.parametrize("source, slow", [
    ("engine", None),
    ("oauth discovery", DISCOVERY_PATH),
    ("oauth grant", "/token"),
    ("voramctl refresh", DISCOVERY_PATH),
])
def test_ctrl_c_stops_a_request_on_the_main_thread(engine, clean_env, run_python, source, slow):
    home, _ = clean_env
    Router(engine, slow={slow} if slow else (), delay=30, engine_delay=2)
    target = "slow" if source == "engine" else "auth"
    result = run_python(script(f"""
        config = {token_config(source, engine.url, home)}
        # Another thread's request is never interrupted.
        other = []
        other_config = vn.VoramConfig(url={engine.url!r}, auth_token="static")
        worker = threading.Thread(target=lambda: other.append(call("engine-delay other", other_config)))
        worker.start()
        threading.Timer(1, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            print("answered", vn.execute_nodes(NODES_JSON, {target!r}, config=config))
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        worker.join()
        print(other[0])
        # The interrupted connection is not reused: the next answer is the next request's.
        print(call("next", config))
    """, NODES_JSON=NODES_JSON), timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["KeyboardInterrupt", "engine-delay other", "next"]


@pytest.mark.parametrize("source", ["oauth grant", "voramctl refresh"])
def test_ctrl_c_stops_a_wait_for_another_threads_token(engine, clean_env, run_python, source):
    # A daemon thread's token request takes long; the main thread waits for its token. The
    # process then exits with that request still in flight.
    home, _ = clean_env
    mark = home / "token-requested"
    Router(engine, slow={"/token"}, delay=30, mark=mark)
    result = run_python(script(f"""
        config = {token_config(source, engine.url, home)}
        threading.Thread(target=call, args=("auth", config), daemon=True).start()
        wait_for_file(MARK)
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            print("answered", vn.execute_nodes(NODES_JSON, "auth", config=config))
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """, NODES_JSON=NODES_JSON, MARK=str(mark)), timeout=20)
    assert (result.returncode, result.stdout) == (0, "KeyboardInterrupt\n"), result.stderr


def test_ctrl_c_stops_a_wait_for_another_processs_refresh(engine, clean_env, run_python):
    home, _ = clean_env
    Router(engine)
    write_voramctl(home, engine.url)
    held = os.open(home / ".voramctl" / "credentials" / "dev", os.O_RDONLY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)  # another process is refreshing
        result = run_python(script("""
            threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
            try:
                print("answered", vn.execute_nodes(NODES_JSON, "auth", config=vn.VoramConfig()))
            except KeyboardInterrupt:
                print("KeyboardInterrupt")
        """, NODES_JSON=NODES_JSON), timeout=20)
    finally:
        os.close(held)
    assert (result.returncode, result.stdout) == (0, "KeyboardInterrupt\n"), result.stderr


def test_ctrl_c_with_a_handler_that_does_not_raise_lets_the_request_finish(engine, run_python):
    Router(engine, engine_delay=1.5)
    result = run_python(script("""
        seen = []
        signal.signal(signal.SIGINT, lambda *args: seen.append("handled"))
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        print(call("engine-delay", vn.VoramConfig(url=URL)), seen)
    """, URL=engine.url, NODES_JSON=NODES_JSON), timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["engine-delay ['handled']"]

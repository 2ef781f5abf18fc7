"""Settings that fall back to the complete defaults say so: one WARNING record through Python's
logging, naming the variable or file at fault and never a value."""

import _voram_native as vn
from engine_stub import clean_env, logs  # noqa: F401  (fixtures)

BUILT_IN_URL = "https://engine.voram.example.com"
PREFIX = "Every connection setting falls back to its default: "


def native_records(logs):
    return [(r.name, r.levelname, r.getMessage()) for r in logs.records if r.name.startswith("_voram_native")]


def test_a_variable_of_the_wrong_type_is_named(clean_env, monkeypatch, logs):
    monkeypatch.setenv("VORAM_API_URL", "http://engine.local")
    monkeypatch.setenv("VORAM_API_AUTH_TOKEN", "s3cr3t-token")
    monkeypatch.setenv("VORAM_API_TIMEOUT_SECONDS", "30s")
    config = vn.VoramConfig()
    assert (config.url, config.auth_token) == (BUILT_IN_URL, None)
    assert native_records(logs) == [("_voram_native.config", "WARNING", PREFIX + (
        "environment variable VORAM_API_TIMEOUT_SECONDS: timeout_seconds must be an integer from 0 up, not a text"))]


def test_a_file_that_does_not_parse_is_named_with_the_place(clean_env, logs):
    home, work = clean_env
    (work / "voram.toml").write_text('[engine]\nurl = "http://engine.local"\nauth_token = s3cr3t-token\n')
    assert vn.VoramConfig().url == BUILT_IN_URL
    [(_, _, message)] = native_records(logs)
    assert message == PREFIX + f"{work / 'voram.toml'}: line 3, column 14: Error while parsing value: " \
                               "could not determine value type"


def test_settings_that_load_say_nothing(clean_env, monkeypatch, logs):
    home, work = clean_env
    (work / "voram.toml").write_text('[engine]\nurl = "http://engine.local"\n')
    monkeypatch.setenv("VORAM_API_TENANT", "acme")
    assert vn.VoramConfig().tenant == "acme"
    vn.VoramConfig(config_path="missing.toml")
    assert native_records(logs) == []



def test_a_child_forked_while_another_thread_writes_the_warning_can_load_its_settings(run_python, tmp_path):
    # A logging handler may let other threads run: the default configuration's lock must not be
    # held while the warning is written, or a child forked meanwhile waits on it for ever.
    result = run_python(f"""
        import logging, os, signal, threading, time
        os.environ["HOME"] = {str(tmp_path)!r}
        os.chdir({str(tmp_path)!r})
        os.environ["VORAM_API_TENANT"] = "42"
        import _voram_native as vn

        writing, forked = threading.Event(), threading.Event()

        class Slow(logging.Handler):
            def emit(self, record):
                if threading.current_thread() is not threading.main_thread():
                    writing.set()
                    forked.wait()

        logging.getLogger("_voram_native.config").addHandler(Slow())

        def run():
            try:
                vn.TableBuilder([vn.sql_column("a", "Int", "v", "a")]).execute(url="http://127.0.0.1:9", timeout_seconds=5)
            except RuntimeError as error:
                return "refused" if "Request failed" in str(error) else repr(error)

        worker = threading.Thread(target=run)
        worker.start()
        writing.wait()
        child = os.fork()
        if child == 0:
            os._exit(0 if run() == "refused" else 1)
        forked.set()
        worker.join()
        for _ in range(200):
            done, status = os.waitpid(child, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status))
                break
            time.sleep(0.05)
        else:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            print("child hung")
    """, timeout=60)
    assert (result.stdout.strip(), result.returncode) == ("child 0", 0), result.stderr

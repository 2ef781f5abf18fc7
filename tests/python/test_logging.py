import itertools
import logging
import sys
import threading

import pytest

import _voram_native as vn

_serial = itertools.count()


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def channel():
    """A fresh native target and its Python logger (the bridge caches each logger's level)."""
    n = next(_serial)
    logger = logging.getLogger(f"_voram_native.test{n}")
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    handler = Collect()
    logger.addHandler(handler)
    yield f"_voram_native::test{n}", logger, handler.records
    logger.removeHandler(handler)


def test_a_record_from_a_native_thread_reaches_the_python_logger(channel):
    target, logger, records = channel
    vn._testing_log(target, "info", "client built")
    assert len(records) == 1
    record = records[0]
    assert record.name == logger.name
    assert (record.levelno, record.levelname) == (20, "INFO")
    assert record.getMessage() == "client built"
    assert record.thread != threading.get_ident()
    assert record.pathname.endswith(".cpp") and record.lineno > 0


def test_levels_and_the_debug_top_level(channel):
    target, logger, records = channel
    logger.setLevel(1)
    for level in ("error", "warn", "info", "debug", "trace"):
        vn._testing_log(target, level, level, native_thread=False)
    assert [(r.levelno, r.getMessage()) for r in records] == [(40, "error"), (30, "warn"), (20, "info"), (10, "debug")]


def test_nested_targets_name_nested_loggers(channel):
    target, logger, records = channel
    child = logging.getLogger(logger.name + ".sub.part")
    vn._testing_log(target + "::sub::part", "warn", "deep")
    assert [(r.name, r.getMessage()) for r in records] == [(child.name, "deep")]


def test_reset_picks_up_a_new_level(channel):
    target, logger, records = channel
    vn._testing_log(target, "info", "first")
    logger.setLevel(logging.WARNING)
    vn._testing_log(target, "info", "cached level still lets it through")
    assert vn.reset_native_log_filter() is None
    assert vn.reset_native_log_filter() is None
    vn._testing_log(target, "info", "filtered")
    vn._testing_log(target, "warn", "kept")
    assert [r.getMessage() for r in records] == ["first", "cached level still lets it through", "kept"]


def test_records_from_many_threads_at_once(channel):
    target, logger, records = channel

    def work(i):
        for j in range(25):
            vn._testing_log(target, "debug", f"{i}-{j}")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(r.getMessage() for r in records) == sorted(f"{i}-{j}" for i in range(4) for j in range(25))


def test_a_failing_logger_is_reported_as_unraisable_and_the_caller_goes_on(channel, monkeypatch):
    target, logger, records = channel
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info.exc_type))

    def boom(record):
        raise KeyError("filter failed")

    logger.addFilter(boom)
    try:
        vn._testing_log(target, "info", "lost", native_thread=False)
    finally:
        logger.removeFilter(boom)
    vn._testing_log(target, "info", "after")
    assert seen == [KeyError]
    assert [r.getMessage() for r in records] == ["after"]


def test_records_stop_cleanly_when_the_interpreter_exits(run_python):
    for _ in range(3):
        result = run_python(
            """
            import logging, time
            import _voram_native as vn
            got = []
            class H(logging.Handler):
                def emit(self, record):
                    got.append(record)
            logger = logging.getLogger("_voram_native.exit_test")
            logger.addHandler(H())
            vn._testing_spawn_logging_thread("_voram_native::exit_test", "still here")
            deadline = time.monotonic() + 10
            while not got and time.monotonic() < deadline:
                time.sleep(0.001)
            print(len(got) > 0)
            """
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "True"
        assert result.stderr == ""


def test_a_child_forked_while_a_record_is_written_exits(run_python):
    # A thread is inside a log record (its handler sleeps) when the process forks: that record
    # does not exist in the child, whose exit must not wait for it.
    result = run_python(
        """
        import logging, os, signal, sys, threading, time
        import _voram_native as vn
        writing = threading.Event()
        class Slow(logging.Handler):
            def emit(self, record):
                writing.set()
                time.sleep(1)
        logger = logging.getLogger("_voram_native.fork_test")
        logger.addHandler(Slow())
        logger.setLevel(logging.INFO)
        writer = threading.Thread(target=vn._testing_log, args=("_voram_native::fork_test", "info", "slow"),
                                  kwargs={"native_thread": False})
        writer.start()
        writing.wait()
        pid = os.fork()
        if pid == 0:
            sys.exit(7)
        deadline = time.monotonic() + 10
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                print("child hung")
                break
            time.sleep(0.01)
        else:
            print("child exited")
        writer.join()
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "child exited\n"

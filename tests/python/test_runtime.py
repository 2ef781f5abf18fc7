"""The shared runtime: made on the first request, one per process, and the worker-thread road."""

import json

import pytest

import _voram_native as vn
from engine_stub import engine  # noqa: F401  (fixture)

NODES_JSON = json.dumps([{"name": "t", "spec": {"type": "SqlValueNode", "sql_projection": "1",
                                                 "data_view_name": "dv", "data_type": "Int", "column_name": None}}])


def test_the_first_request_makes_the_one_runtime(engine, run_python):
    result = run_python(f"""
        import threading, _voram_native as vn
        config = vn.VoramConfig(url={engine.url!r})
        print(vn._testing_runtime_creations())
        barrier = threading.Barrier(4)
        def first_request():
            barrier.wait()
            vn.execute_nodes({NODES_JSON!r}, "t", config=config)
        threads = [threading.Thread(target=first_request) for _ in range(4)]
        for t in threads: t.start()
        for t in threads: t.join()
        vn.execute_nodes({NODES_JSON!r}, "t", config=config)
        print(vn._testing_runtime_creations())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0", "1"]
    assert len(engine.requests) == 5


def test_a_failed_creation_is_a_panic_and_is_tried_again(engine, run_python):
    result = run_python(f"""
        import _voram_native as vn
        config = vn.VoramConfig(url={engine.url!r})
        vn._testing_fail_next_runtime_creation("out of threads")
        try:
            vn.execute_nodes({NODES_JSON!r}, "t", config=config)
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), e, sep="|")
        print(vn._testing_runtime_creations())
        print(vn.execute_nodes({NODES_JSON!r}, "t", config=config))
        print(vn._testing_runtime_creations())
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "PanicException|False|failed to create the shared asynchronous runtime: out of threads", "0", "None", "1"]


def test_worker_thread_road():
    assert vn._testing_block_on_shared(False, False) is False
    assert vn._testing_block_on_shared(False, True) is True
    with pytest.raises(RuntimeError) as info:
        vn._testing_block_on_shared(True, True)
    assert str(info.value) == "block_on_shared worker thread panicked"
    assert vn._testing_block_on_shared(False, True) is True


def test_a_request_from_inside_another_runtime(engine):
    engine.answer_json({"result": [1, 2]})
    config = vn.VoramConfig(url=engine.url)
    inside = vn._testing_in_other_runtime(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))
    assert inside == vn.execute_nodes(NODES_JSON, "t", config=config) == [1, 2]
    engine.answer(503, b"busy", "text/plain")
    with pytest.raises(RuntimeError, match="^Engine request failed: API request failed with status 503"):
        vn._testing_in_other_runtime(lambda: vn.execute_nodes(NODES_JSON, "t", config=config))

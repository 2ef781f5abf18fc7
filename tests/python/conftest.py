import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# The tests import the test build of _voram_native: the objects of the installed product plus the
# hooks of the tests (`_testing_*`), built by scripts/build-module.sh. Interpreters started by the
# tests find it through PYTHONPATH.
TEST_MODULE_DIR = Path(__file__).resolve().parents[2] / "build" / "wheel" / "test-module"
if not any(TEST_MODULE_DIR.glob("_voram_native*.so")):
    raise pytest.UsageError(f"no test build of _voram_native in {TEST_MODULE_DIR}: run scripts/build-module.sh")
sys.path.insert(0, str(TEST_MODULE_DIR))
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TEST_MODULE_DIR), os.environ.get("PYTHONPATH")]))


@pytest.fixture
def run_python():
    """Runs a script in a fresh interpreter (the module is built once per process)."""

    def run(script, timeout=60):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(script)],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=dict(os.environ),
        )

    return run

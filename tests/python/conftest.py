import os
import subprocess
import sys
import textwrap

import pytest

# The module adds its internal test hooks only when this is set at import.
os.environ["VORAM_NATIVE_TEST_HOOKS"] = "1"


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

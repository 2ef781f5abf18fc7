"""The module that `pip install .` ships holds only the product: no test hooks, no switch for them,
and no TOML library needed at run time."""

import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import TEST_MODULE_DIR
from engine_stub import clean_env  # noqa: F401  (fixture)

ROOT = TEST_MODULE_DIR.parents[2]
WHEEL_DIR = ROOT / "build" / "dist"


def product_env():
    """The environment of an interpreter that imports the installed product, not the test build."""
    return {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}


@pytest.fixture(scope="module")
def wheel():
    wheels = sorted(WHEEL_DIR.glob("voram_native-*.whl"))
    assert len(wheels) == 1, f"expected the one wheel that scripts/build-module.sh builds in {WHEEL_DIR}"
    return wheels[0]


@pytest.fixture(scope="module")
def installed_module():
    """The product as a fresh interpreter imports it, with the test build out of reach and the
    environment variable that once switched the hooks on set."""
    env = product_env()
    env["VORAM_NATIVE_TEST_HOOKS"] = "1"
    script = "import _voram_native as vn; print(vn.__file__); print(sorted(n for n in dir(vn) if 'testing' in n))"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                            cwd=TEST_MODULE_DIR.parent, timeout=60)
    assert result.returncode == 0, result.stderr
    path, hooks = result.stdout.splitlines()
    return Path(path), hooks


def test_the_wheel_holds_no_test_hooks(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        modules = [n for n in names if n.startswith("_voram_native") and n.endswith(".so")]
        assert len(modules) == 1
        binary = archive.read(modules[0])
    assert not [n for n in names if "testing" in n]
    assert b"_testing_" not in binary
    assert b"VORAM_NATIVE_TEST_HOOKS" not in binary


def test_the_installed_module_offers_no_hooks(installed_module):
    path, hooks = installed_module
    assert path.parent != TEST_MODULE_DIR
    assert hooks == "[]"
    assert b"_testing_" not in path.read_bytes()


def test_the_installed_module_needs_no_toml_library(installed_module):
    path, _ = installed_module
    libraries = subprocess.run(["ldd", str(path)], capture_output=True, text=True, check=True).stdout
    assert "libcurl" in libraries  # the listing is real
    assert "toml" not in libraries


def test_the_example_runs_on_the_installed_module(clean_env):
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "example_plan.py")], capture_output=True,
                            text=True, env=product_env(), timeout=120)
    assert (result.returncode, result.stderr) == (0, "")
    assert "WARNING" not in result.stdout
    assert "  North   940      900     1.044       on track" in result.stdout  # JSON rows from execute
    assert "\n820.0,2,product,root:West:Widgets,root:West,Widgets,1,1.3.1\n" in result.stdout  # CSV, execute_nodes

#!/usr/bin/env bash
# Builds the wheel of _voram_native into build/dist and installs it into .venv; then builds the
# test build of the same module (the same objects, plus the hooks of the tests) into
# build/wheel/test-module, which is what the Python tests import. Both come from one incremental
# build tree, build/wheel. CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
pip=(.venv/bin/python -m pip -q --disable-pip-version-check)
rm -rf build/dist
"${pip[@]}" wheel --no-build-isolation --no-deps -w build/dist .
"${pip[@]}" install --force-reinstall --no-deps build/dist/*.whl
.venv/bin/cmake --build build/wheel --target voram_native_test_module

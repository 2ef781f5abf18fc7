#!/usr/bin/env bash
# Runs every test: the C++ tests (plain and under ASan+UBSan) through CTest, then the
# Python tests against the module installed from the wheel that `pip install .` builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
jobs=$(nproc)

for variant in release sanitize; do
  dir=build/tests-$variant
  extra=()
  [ "$variant" = sanitize ] && extra=(-DVORAM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja -DVORAM_BUILD_TESTS=ON -DVORAM_BUILD_PYTHON=OFF -DVORAM_WERROR=ON "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

scripts/build-module.sh
.venv/bin/python -m pytest -q tests/python

# ---- clang and fuzzing: the whole tree built by clang with the sanitizers, its C++ tests run
# there, then every fuzz target for 20 seconds (scripts/fuzz.sh runs them for longer).
scripts/fuzz.sh --tests 20

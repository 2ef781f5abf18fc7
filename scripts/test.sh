#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, plainly and under ASan+UBSan, then the Python tests
# against the test build of the module whose product `pip install .` ships.
#
# Each stage prints one line and keeps its output in build/logs/<stage>.log; a failing stage prints
# that output and ends the run. VORAM_TEST_JOBS sets how many jobs build and test at once
# (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VORAM_TEST_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
export PATH="$PWD/.venv/bin:$PATH"
logs=build/logs
mkdir -p "$logs"

# stage NAME COMMAND...: runs the command (stopping at its first failing step) into the log NAME.
stage() {
  local name=$1 log=$logs/$1.log start=$SECONDS status
  shift
  printf '%-14s' "$name"
  set +e
  (set -e; "$@") >"$log" 2>&1
  status=$?
  set -e
  if ((status == 0)); then
    # The last summary line of CTest or pytest, if any.
    echo "ok, $((SECONDS - start)) s$(grep -E 'tests passed|^[0-9]+ passed' "$log" | tail -n 1 | sed 's/^/: /')"
  else
    echo "FAILED after $((SECONDS - start)) s; $log without its passing steps:"
    grep -v -E '^\[[0-9]+/[0-9]+\] |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: ' "$log" || true
    exit "$status"
  fi
}

# cxx_tests VARIANT [CMAKE_OPTION...]: builds the C++ tests in build/tests-VARIANT and runs them.
cxx_tests() {
  local dir=build/tests-$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVORAM_BUILD_TESTS=ON -DVORAM_BUILD_PYTHON=OFF -DVORAM_WERROR=ON "$@"
  cmake --build "$dir"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$dir" --output-on-failure
}

echo "testing with $jobs jobs (VORAM_TEST_JOBS); logs in $logs/"
stage setup scripts/setup.sh
stage cxx cxx_tests release
stage cxx-sanitize cxx_tests sanitize -DVORAM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
stage module scripts/build-module.sh
stage python python -m pytest -q tests/python

# ---- clang and fuzzing: the whole tree built by clang with the sanitizers, its C++ tests run
# there, then every fuzz target for 20 seconds (scripts/fuzz.sh runs them for longer).
stage fuzz scripts/fuzz.sh --tests 20

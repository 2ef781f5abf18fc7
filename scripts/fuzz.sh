#!/usr/bin/env bash
# Builds the whole tree with clang, libFuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build/fuzz), then runs every fuzz target under fuzz/ for a
# bounded time, several at once:
#
#   scripts/fuzz.sh [--tests] [SECONDS] [TARGET...]
#
# SECONDS per target (default 20); TARGET names such as json_text or url (default: all of them);
# --tests also runs the C++ tests of that clang build first. VORAM_FUZZ_JOBS sets how many
# targets run at once (default: VORAM_TEST_JOBS, else every core).
#
# Each target starts from its committed seeds (fuzz/corpus/TARGET) and from what earlier runs
# found (build/fuzz/corpus/TARGET, where new inputs go). A finding (a crash, a sanitizer report, a
# failed round trip, an input slower than 60 s, a leak) fails the run; its input is kept in
# build/fuzz/findings and its report is printed. Reproduce one with
#   build/fuzz/fuzz/fuzz_TARGET build/fuzz/findings/FILE
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
if [ "${1:-}" = --tests ]; then
  run_tests=1
  shift
fi
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
jobs=${VORAM_FUZZ_JOBS:-${VORAM_TEST_JOBS:-$(nproc)}}
[ -d .venv/bin ] && export PATH="$PWD/.venv/bin:$PATH"
# Reports name the functions and lines of a finding.
[ -x /usr/lib/llvm-16/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer

dir=build/fuzz
# The benchmarks stay out: their peers are installed by scripts/bench.sh only.
CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DVORAM_BUILD_FUZZ=ON -DVORAM_BUILD_TESTS=ON -DVORAM_BUILD_PYTHON=ON \
  -DVORAM_BUILD_BENCH=OFF -DVORAM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
echo "clang build: ok"
if ((run_tests)); then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$dir/ctest.log" 2>&1 || { cat "$dir/ctest.log"; exit 1; }
  echo "clang tests: $(grep -E 'tests passed' "$dir/ctest.log" | tail -n 1)"
fi

mkdir -p "$dir/findings" "$dir/logs"
# fuzz_one TARGET: runs one target for the given time; prints one line, or its report.
fuzz_one() {
  local target=$1 log=$dir/logs/$1.log
  if [ ! -d "fuzz/corpus/$target" ]; then
    echo "fuzz $target: no such target (see fuzz/*.cpp)"
    return 1
  fi
  mkdir -p "$dir/corpus/$target"
  if "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$target-" "$dir/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -m 1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions" \
      "in ${seconds} s, no finding"
  else
    echo "fuzz $target: FINDING; report (also in $log):"
    grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" | tail -n 80
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"

#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures beside a peer measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
# simdjson is a peer that only the JSON benchmark measures against.
scripts/setup.sh libsimdjson-dev
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORAM_BUILD_BENCH=ON -DVORAM_BUILD_PYTHON=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
if compgen -G "bench/*.py" >/dev/null; then
  scripts/build-module.sh
  # Peers of the Python benchmarks only; the tests never use them.
  .venv/bin/python -m pip install -q --disable-pip-version-check polars orjson requests pyarrow
  # The request path is measured beside the module built from an earlier revision, when one is
  # named: VORAM_BENCH_BEFORE=<revision> (built once into build/before/<revision>).
  before_args=()
  if [ -n "${VORAM_BENCH_BEFORE:-}" ]; then
    rev=$(git rev-parse --short "$VORAM_BENCH_BEFORE^{commit}")
    before=build/before/$rev
    if ! compgen -G "$before/module/_voram_native*.so" >/dev/null; then
      rm -rf "$before/src"
      git worktree add -f --detach "$before/src" "$rev" >/dev/null
      cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORAM_BUILD_PYTHON=ON \
        -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
      cmake --build "$before/build" --target _voram_native
      mkdir -p "$before/module"
      cp "$before"/build/py-voram/_voram_native*.so "$before/module/"
      git worktree remove --force "$before/src"
    fi
    before_args=(--before "$before/module")
  fi
  for b in bench/*.py; do
    echo "== $(basename "$b")"
    if [ "$(basename "$b")" = bench_request_path.py ]; then
      .venv/bin/python "$b" "${before_args[@]}"
    else
      .venv/bin/python "$b"
    fi
  done
fi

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
  for b in bench/*.py; do
    echo "== $(basename "$b")"
    .venv/bin/python "$b"
  done
fi

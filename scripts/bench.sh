#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures beside a peer measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Peers of the Python benchmarks; never needed by the tests.
.venv/bin/python -m pip install -q --disable-pip-version-check orjson requests pyarrow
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
  .venv/bin/python -m pip install -q --disable-pip-version-check polars
  for b in bench/*.py; do
    echo "== $(basename "$b")"
    .venv/bin/python "$b"
  done
fi

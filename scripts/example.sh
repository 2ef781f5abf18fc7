#!/usr/bin/env bash
# Builds the module and runs the example plan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-module.sh
.venv/bin/python examples/example_plan.py

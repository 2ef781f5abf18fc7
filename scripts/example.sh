#!/usr/bin/env bash
# Builds the module, installs it into .venv and runs the example plans against a stand-in engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-module.sh
.venv/bin/python examples/example_plan.py
echo
echo "_voram_native is installed in .venv: run 'source .venv/bin/activate' to import it from your shell."

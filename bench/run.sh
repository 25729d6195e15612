#!/usr/bin/env bash
# Runs every benchmark program of the default build once and prints each figure as a ratio to
# memcpy (and iconv) of the same bytes measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
for program in build/default/bench/*_bench; do
  echo "== $(basename "$program")"
  "$program" --benchmark_format=json --benchmark_min_time=0.5 2>/dev/null | python3 bench/ratios.py
done

#!/usr/bin/env bash
# Runs every benchmark program of the default build. Throughput is printed as ratios to memcpy of
# the same bytes and to the peers measured in the same run; repetitions are interleaved and their
# medians compared, since on a shared machine the speed of the whole machine drifts.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
for program in build/default/bench/*_bench; do
  echo "== $(basename "$program")"
  if [[ "$(basename "$program")" == gesture_bench || "$(basename "$program")" == tap_callback_bench ]]; then
    # Per-call latencies (median, p99) and allocations: nothing to take a ratio of.
    "$program" 2>/dev/null
    continue
  fi
  "$program" --benchmark_format=json --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    2>/dev/null | python3 bench/ratios.py
done

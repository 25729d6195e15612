#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time over its committed corpus.
# A crash fails the run; libFuzzer leaves the reproducer (crash-*) in fuzz/findings/, which is
# to be committed into the target's corpus once the fault is fixed.
# Usage: fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

mkdir -p fuzz/findings
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="fuzz/findings/$name-" "$work" 2>"$work.log"; then
    tail -n 40 "$work.log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov:' "$work.log" | tail -n 3
  fi
  rm -rf "$work" "$work.log"
done
exit "$status"

#!/usr/bin/env bash
# Lints src/ with clang-tidy 16 and .clang-tidy, every warning an error, over the compile
# commands of the default build (build/default/compile_commands.json, which configuring the
# default preset writes). clang-tidy-16 comes from `scripts/setup.sh lint`.
set -euo pipefail
cd "$(dirname "$0")/.."

runner=${RUN_CLANG_TIDY:-run-clang-tidy-16}
if ! command -v "$runner" >/dev/null; then
  echo "$runner not found: run scripts/setup.sh lint, or set RUN_CLANG_TIDY" >&2
  exit 1
fi
[[ -f build/default/compile_commands.json ]] || cmake --preset default >/dev/null
# Each source file of src/ once per way the build compiles it (the portable tests compile some
# without SIMD), headers of src/ with them.
if ! "$runner" -p build/default -j "$(nproc 2>/dev/null || echo 2)" -quiet "$PWD/src/" \
    >build/default/clang-tidy.log 2>&1; then
  grep -E 'error:|warning:' build/default/clang-tidy.log || tail -40 build/default/clang-tidy.log
  echo "FAILED: clang-tidy found faults in src/ (the whole log: build/default/clang-tidy.log)"
  exit 1
fi
echo "clang-tidy: src/ is clean"

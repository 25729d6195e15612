#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format 16 makes of it with
# .clang-format, and lists those files. With --fix, formats them instead.
#   scripts/check_format.sh [--fix]
# clang-format-16 comes from `scripts/setup.sh lint`; CLANG_FORMAT names another binary of
# version 16 (other versions place some lines differently).
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format-16}
if ! version=$("$formatter" --version 2>/dev/null); then
  echo "$formatter not found: run scripts/setup.sh lint, or set CLANG_FORMAT" >&2
  exit 1
fi
if [[ ! "$version" =~ version\ 16\. ]]; then
  echo "$formatter is not version 16: $version" >&2
  exit 1
fi

mapfile -t files < <(find src sim tests fuzz bench -type f \( -name '*.h' -o -name '*.cc' \) |
  sort)
if [[ "${1:-}" == "--fix" ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi

differing=()
for file in "${files[@]}"; do
  "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1 || differing+=("$file")
done
if [[ ${#differing[@]} -gt 0 ]]; then
  printf 'not formatted: %s\n' "${differing[@]}"
  echo "FAILED: ${#differing[@]} file(s) differ from clang-format 16 (scripts/check_format.sh --fix)"
  exit 1
fi
echo "formatted: ${#files[@]} files match .clang-format"

#!/usr/bin/env bash
# Installs the Debian packages that building and testing kivo-native need and a fresh machine may
# lack. Safe to run again: it installs only what is missing. With "fuzz", also clang's libFuzzer
# and sanitizer runtimes.
set -euo pipefail

# python3-jsonschema validates every reply the process tests read against the protocol schema.
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
  python3-jsonschema)
# The Node parent test runs on the machine's Node.js, from whichever source it came; Debian's only
# where there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
if [[ "${1:-}" == "fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"

#!/usr/bin/env bash
# Installs what building and testing kivo-native needs and a fresh machine may lack. Safe to run
# again: it installs only what is missing.
#   scripts/setup.sh            Debian: the compilers, CMake, Ninja and the test libraries;
#                               macOS (Homebrew): Ninja and the test libraries
#   scripts/setup.sh fuzz       also clang's libFuzzer and sanitizer runtimes (Debian)
#   scripts/setup.sh macos-sdk  also clang and LLVM's tools for scripts/check_macos_sdk.py (Debian)
set -euo pipefail

if [[ "$(uname -s)" == "Darwin" ]]; then
  formulae=(ninja googletest nlohmann-json)
  missing=()
  for formula in "${formulae[@]}"; do
    brew list --formula "$formula" >/dev/null 2>&1 || missing+=("$formula")
  done
  [[ ${#missing[@]} -eq 0 ]] || brew install "${missing[@]}"
  exit 0
fi

# python3-yaml: CI parses the hosted workflow file (scripts/check_workflow.py).
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
  python3-yaml)
case "${1:-}" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  macos-sdk) packages+=(clang llvm) ;;
esac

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

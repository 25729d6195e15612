#!/usr/bin/env bash
# Installs what building and testing kivo-native needs and a fresh machine may lack. Safe to run
# again: it installs only what is missing.
#   scripts/setup.sh            Debian: the compilers, CMake, Ninja, ccache, the test libraries
#                               and the protocol validator; macOS (Homebrew): Ninja, ccache, the
#                               test libraries and the validator
#   scripts/setup.sh fuzz       also clang's libFuzzer and sanitizer runtimes (Debian)
#   scripts/setup.sh macos-sdk  also clang and LLVM's tools for scripts/check_macos_sdk.py (Debian)
#   scripts/setup.sh lint       also clang-format 16 and clang-tidy 16 for scripts/check_format.sh
#                               and scripts/check_tidy.sh (Debian)
#   scripts/setup.sh client     also npm (Debian), then the Node client's development tools
#                               exactly as clients/node/package-lock.json pins them (npm ci)
set -euo pipefail

# Ajv, TypeScript and json-schema-to-typescript, for the client's checks in ctest; node_modules
# stays out of git.
client_tools() {
  (cd "$(dirname "$0")/../clients/node" && npm ci --no-audit --no-fund --loglevel=error)
}

if [[ "$(uname -s)" == "Darwin" ]]; then
  formulae=(ninja ccache googletest nlohmann-json python)
  missing=()
  for formula in "${formulae[@]}"; do
    brew list --formula "$formula" >/dev/null 2>&1 || missing+=("$formula")
  done
  [[ ${#missing[@]} -eq 0 ]] || brew install "${missing[@]}"
  # The process tests validate every reply with jsonschema, in Homebrew's own Python; the
  # timeline's test draws with matplotlib in the same one.
  python3 -I -c "from jsonschema import Draft202012Validator" 2>/dev/null ||
    python3 -m pip install --quiet --break-system-packages 'jsonschema>=4'
  python3 -I -c "import matplotlib" 2>/dev/null ||
    python3 -m pip install --quiet --break-system-packages matplotlib
  if [[ "${1:-}" == "client" ]]; then
    command -v npm >/dev/null 2>&1 || brew install node
    client_tools
  fi
  exit 0
fi

# python3-jsonschema validates every reply the process tests read against the protocol schema;
# python3-yaml lets CI parse the hosted workflow file (scripts/check_workflow.py);
# python3-matplotlib draws scripts/timeline.py's pictures, which a test checks; every build
# compiles through ccache where it is installed (cmake/ccache.cmake).
packages=(cmake ninja-build ccache g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev
  rapidjson-dev python3-jsonschema python3-yaml python3-matplotlib)
# The Node client's tests run on the machine's Node.js, from whichever source it came; Debian's
# only where there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
case "${1:-}" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  macos-sdk) packages+=(clang llvm) ;;
  # Version 16 exactly: the format check compares with what it writes, and version 14 mangles
  # C++20 requires clauses.
  lint) packages+=(clang-format-16 clang-tidy-16) ;;
  client) command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
if [[ "${1:-}" == "client" ]]; then
  client_tools
fi

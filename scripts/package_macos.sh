#!/usr/bin/env bash
# Builds the helper as it ships in the parent's bundle, on a Mac: universal (arm64 and x86_64),
# for macOS 11.0 and later, checked, and signed with the hardened runtime when given an identity.
#
#   scripts/package_macos.sh [--identity "Developer ID Application: ..."]
#                            [--identifier com.example.kivo.native] [--out dist]
#
# Writes <out>/kivo-native (default dist/). Without an identity the helper is left unsigned, for
# the parent's build to sign. It is signed under an explicit identifier (default
# com.kivo.native-helper), never one that codesign derives from the file's name, so that the
# signature keeps naming the same helper whatever the file is called. Signing needs no
# entitlements (docs/macos.md, "Shipping in the parent's bundle").
set -euo pipefail
cd "$(dirname "$0")/.."

identity=""
identifier="com.kivo.native-helper"
out="dist"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --identity) identity="$2"; shift 2 ;;
    --identifier) identifier="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: scripts/package_macos.sh [--identity <signing identity>]" \
            "[--identifier <reverse-DNS name>] [--out <folder>]" >&2
       exit 2 ;;
  esac
done
if [[ ! "$identifier" =~ ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$ ]]; then
  echo "--identifier wants a reverse-DNS name such as com.example.kivo.native: $identifier" >&2
  exit 2
fi
if [[ "$(uname -s)" != "Darwin" ]]; then
  echo "scripts/package_macos.sh runs on a Mac; elsewhere scripts/check_macos_sdk.py checks the build" >&2
  exit 2
fi

cmake --preset macos
cmake --build --preset macos
mkdir -p "$out"
helper="$out/kivo-native"
cp build/macos/kivo-native "$helper"

archs=$(lipo -archs "$helper")
for arch in arm64 x86_64; do
  if [[ " $archs " != *" $arch "* ]]; then
    echo "$helper holds $archs, not $arch" >&2
    exit 1
  fi
done
echo "architectures: $archs"

if [[ -n "$identity" ]]; then
  # The hardened runtime and a secure timestamp, both required for notarization.
  codesign --force --options runtime --timestamp --identifier "$identifier" --sign "$identity" \
    "$helper"
  codesign --verify --strict --verbose=2 "$helper"
  codesign --display --verbose=2 "$helper" 2>&1 | grep -E "^(Identifier|CodeDirectory|Authority|TeamIdentifier|Timestamp)"
else
  echo "not signed: give --identity, or sign it with the parent's bundle (docs/macos.md)"
fi
otool -L "$helper"
echo "ready: $helper"

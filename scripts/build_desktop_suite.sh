#!/usr/bin/env bash
# Builds the desktop suite's programs on a Mac, for this Mac's architecture, from the list in
# tests/desktop_suite/mac/programs.txt (the SDK check compiles the same list elsewhere):
#   scripts/build_desktop_suite.sh [FOLDER]     default build/macos-suite
# SuiteTarget becomes an application bundle (LaunchServices opens it and brings it to the
# front); the tool is a plain executable. Both are signed ad hoc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/macos-suite}"
sources="$root/tests/desktop_suite/mac"
minimum="$(sed -n 's/.*CMAKE_OSX_DEPLOYMENT_TARGET \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)"

if [[ "$(uname -s)" != "Darwin" ]]; then
  echo "the desktop suite's programs are built on a Mac (elsewhere scripts/check_macos_sdk.py compiles them)" >&2
  exit 1
fi
mkdir -p "$out"

while read -r name source links; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  flags=()
  for link in $links; do
    if [[ "$link" == lib* ]]; then
      flags+=("-l${link#lib}")
    else
      flags+=(-framework "$link")
    fi
  done
  if [[ "$name" == "SuiteTarget" ]]; then
    bundle="$out/SuiteTarget.app"
    rm -rf "$bundle"
    mkdir -p "$bundle/Contents/MacOS"
    binary="$bundle/Contents/MacOS/SuiteTarget"
  else
    binary="$out/$name"
  fi
  clang -arch "$(uname -m)" -mmacosx-version-min="$minimum" -fobjc-arc -Wall -Wextra -Werror \
    "$sources/$source" -o "$binary" "${flags[@]}"
  if [[ "$name" == "SuiteTarget" ]]; then
    cat >"$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key><string>SuiteTarget</string>
  <key>CFBundleIdentifier</key><string>com.kivo.suite.target</string>
  <key>CFBundleName</key><string>SuiteTarget</string>
  <key>CFBundlePackageType</key><string>APPL</string>
  <key>CFBundleShortVersionString</key><string>1.0</string>
  <key>CFBundleVersion</key><string>1</string>
  <key>LSMinimumSystemVersion</key><string>$minimum</string>
  <key>NSPrincipalClass</key><string>NSApplication</string>
  <key>NSHighResolutionCapable</key><true/>
</dict>
</plist>
PLIST
    codesign --force --sign - "$bundle"
    # LaunchServices learns of the bundle now, not on its first open.
    /System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister -f "$bundle" || true
  else
    codesign --force --sign - "$binary"
  fi
  echo "built $binary"
done <"$sources/programs.txt"

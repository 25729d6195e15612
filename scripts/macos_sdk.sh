#!/usr/bin/env bash
# Prints the folder of a macOS SDK tree for scripts/check_macos_sdk.py, made ready under build/
# (never inside the tracked tree):
#   scripts/macos_sdk.sh            the subset kept beside the project, extracted to
#                                   build/macos-sdk-subset/ (again only when the archive changed);
#                                   the archive is KIVO_MACOS_SDK_ARCHIVE, else
#                                   ../shared/macos-sdk.tar.xz next to the clone; without one, a
#                                   tree that --fetch brought earlier
#   scripts/macos_sdk.sh --fetch    the whole public tree at the pinned commit, cloned to
#                                   build/xcode-frameworks/ (needs the network and git)
# Status 1, with the reason on standard error, when there is no SDK to be had.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The commit of hexops/xcode-frameworks that the subset was cut from.
readonly COMMIT=8a1cfb373587ea4c9bb1468b7c986462d8d4e10e
readonly REPOSITORY=https://github.com/hexops/xcode-frameworks
subset="$root/build/macos-sdk-subset"
fetched="$root/build/xcode-frameworks"

if [[ "${1:-}" == "--fetch" ]]; then
  if [[ ! -d "$fetched/Frameworks" ]]; then
    command -v git >/dev/null 2>&1 || {
      sudo=()
      [[ $(id -u) -eq 0 ]] || sudo=(sudo)
      "${sudo[@]}" apt-get update -qq
      DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        git ca-certificates >&2
    }
    rm -rf "$fetched"
    git init -q "$fetched" >&2
    git -C "$fetched" fetch -q --depth 1 "$REPOSITORY" "$COMMIT" >&2
    git -C "$fetched" checkout -q FETCH_HEAD >&2
  fi
  echo "$fetched"
  exit 0
fi

archive="${KIVO_MACOS_SDK_ARCHIVE:-$root/../shared/macos-sdk.tar.xz}"
if [[ -f "$archive" ]]; then
  # The archive's checksum beside the tree, so that a changed archive is extracted anew.
  sum="$(sha256sum "$archive" | cut -d' ' -f1)"
  if [[ ! -d "$subset/Frameworks" || "$(cat "$subset.sha256" 2>/dev/null)" != "$sum" ]]; then
    rm -rf "$subset" "$subset.sha256"
    mkdir -p "$subset"
    tar -xJf "$archive" -C "$subset"
    echo "$sum" >"$subset.sha256"
  fi
  echo "$subset"
  exit 0
fi
if [[ -d "$fetched/Frameworks" ]]; then
  echo "$fetched"
  exit 0
fi
echo "no macOS SDK: $archive is not there; set KIVO_MACOS_SDK to an SDK tree, name the subset's" \
  "archive in KIVO_MACOS_SDK_ARCHIVE, or fetch the whole tree with scripts/macos_sdk.sh --fetch" >&2
exit 1

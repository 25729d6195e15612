#!/usr/bin/env bash
# Keeps what the screen showed when the desktop suite failed, beside its report:
#   scripts/macos_real_screenshot.sh FOLDER [SUITE_TOOL]
# FOLDER/failure.png, and which application was in front (FOLDER/front.json, from the suite's
# tool when it was built); what cannot be taken is said, not failed, so that the suite's own
# failure stays the one reported.
set -uo pipefail
folder="${1:?usage: scripts/macos_real_screenshot.sh FOLDER}"
mkdir -p "$folder"
if screencapture -x "$folder/failure.png"; then
  echo "screenshot: $folder/failure.png"
else
  echo "no screenshot could be taken"
fi
tool="${2:-}"
if [[ -n "$tool" && -x "$tool" ]] && "$tool" front >"$folder/front.json"; then
  echo "in front: $(cat "$folder/front.json")"
else
  echo "no word of the front application"
fi
exit 0

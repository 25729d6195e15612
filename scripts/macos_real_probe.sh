#!/usr/bin/env bash
# Prints what a Mac allows the desktop suite before it runs: the system, SIP, who is logged in
# at the console, the user's GUI domain, the processes above this shell (the first one launchd
# started is the responsible process macOS judges its children by) and the system privacy
# database's rows for Accessibility, PostEvent and ListenEvent. It changes nothing.
# Fails only when there is no GUI session for this user: nothing else would work without one.
set -uo pipefail
readonly DATABASE="/Library/Application Support/com.apple.TCC/TCC.db"

section() { printf '\n== %s\n' "$1"; }

section "system"
sw_vers
echo "architecture: $(uname -m)"
section "System Integrity Protection"
csrutil status 2>&1
section "console user, this user"
console="$(stat -f %Su /dev/console 2>/dev/null)"
echo "console: ${console:-unknown}; this shell: $(id -un) (uid $(id -u))"
section "GUI domain"
gui=0
domain="$(mktemp)"
if launchctl print "gui/$(id -u)" >"$domain" 2>&1; then
  gui=1
  head -n 12 "$domain"
else
  cat "$domain"
fi
rm -f "$domain"
echo "WindowServer: $(pgrep -x WindowServer >/dev/null && echo running || echo 'not running')"
section "the processes above this shell"
pid=$$
while [[ -n "$pid" && "$pid" -gt 1 ]]; do
  ps -o pid=,ppid=,user=,comm= -p "$pid"
  pid="$(ps -o ppid= -p "$pid" | tr -d ' ')"
done
section "the responsible process of this shell"
# launchd's view of this process names the process it holds responsible.
sudo -n launchctl procinfo $$ 2>/dev/null | grep -i responsible || echo "launchctl procinfo gives no answer"
section "privacy database rows (system)"
if [[ -r "$DATABASE" ]] || sudo -n test -r "$DATABASE" 2>/dev/null; then
  sudo -n sqlite3 -header "$DATABASE" \
    "SELECT service, client, client_type, auth_value, auth_reason FROM access WHERE service IN ('kTCCServiceAccessibility', 'kTCCServicePostEvent', 'kTCCServiceListenEvent') ORDER BY service, client;" ||
    echo "the database cannot be read"
else
  echo "the database cannot be read"
fi

if [[ $gui -eq 0 || "$console" != "$(id -un)" ]]; then
  echo "FAILED: no GUI session for $(id -un): the desktop suite cannot run here" >&2
  exit 1
fi
echo
echo "a GUI session for $(id -un) is there"

#!/usr/bin/env python3
"""Writes the desktop suite's permissions into a hosted CI runner's system privacy database.

    scripts/macos_real_grant.py --tool build/macos-suite/suite-tool \\
        --client build/macos/kivo-native --client build/macos-suite/suite-tool

For Accessibility, PostEvent and ListenEvent it allows, by path, each --client and the process
that macOS holds responsible for the tool (the agent that starts every CI step: the helper, the
tool and the driver all run under it), then restarts the system tccd by its launchd label and
prints the rows it wrote. It writes nothing else.

It refuses, and changes nothing, unless it runs in GitHub's hosted CI (GITHUB_ACTIONS and
RUNNER_ENVIRONMENT say so) on macOS with System Integrity Protection off: on anybody's own Mac
the permissions are the user's to give, in System Settings. It becomes root through sudo for
the write, checking all of that again there.
"""

import argparse
import json
import os
import platform
import sqlite3
import subprocess
import sys
from pathlib import Path

DATABASE = Path("/Library/Application Support/com.apple.TCC/TCC.db")
SERVICES = ("kTCCServiceAccessibility", "kTCCServicePostEvent", "kTCCServiceListenEvent")
CI_VARIABLES = ("GITHUB_ACTIONS", "RUNNER_ENVIRONMENT", "CI")
# client_type 1: the client is an absolute path; auth_value 2: allowed; auth_reason 4: set by
# the system; auth_version 1. No code requirement (csreq NULL), as the image's own path rows.
ROW = {"client_type": 1, "auth_value": 2, "auth_reason": 4, "auth_version": 1}
# Columns the INSERT names; the others have defaults on every version that has them.
COLUMNS = ("service", "client", "client_type", "auth_value", "auth_reason", "auth_version",
           "csreq", "flags")
TCCD_LABEL = "system/com.apple.tccd.system"


def refuse(reason):
    print(f"macos_real_grant: refused: {reason}; nothing was written", file=sys.stderr)
    sys.exit(1)


def check_environment():
    if platform.system() != "Darwin":
        refuse("this is not macOS")
    if os.environ.get("GITHUB_ACTIONS") != "true" or \
            os.environ.get("RUNNER_ENVIRONMENT") != "github-hosted":
        refuse("not run by GitHub's hosted CI (GITHUB_ACTIONS, RUNNER_ENVIRONMENT); on your own "
               "Mac give the permissions in System Settings")
    status = subprocess.run(["/usr/bin/csrutil", "status"], capture_output=True, text=True)
    text = (status.stdout + status.stderr).strip()
    # Only the plain answer: a custom configuration may still protect the database.
    if status.returncode != 0 or text != "System Integrity Protection status: disabled.":
        refuse(f"System Integrity Protection is not off ({text!r})")


def executable(text):
    """The real file's absolute path: a row must name the executable itself, not a link."""
    path = Path(text).resolve(strict=True)
    if not path.is_file() or not os.access(path, os.X_OK):
        raise argparse.ArgumentTypeError(f"{text} is not an executable file")
    return str(path)


def responsible_path(tool):
    done = subprocess.run([tool, "permissions"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        refuse(f"the tool could not say who is responsible for it: {done.stderr.strip()}")
    answer = json.loads(done.stdout)
    path = answer.get("responsiblePath")
    print(f"the tool is pid {answer.get('pid')}; macOS holds responsible for it pid "
          f"{answer.get('responsiblePid')}, {path}")
    if not isinstance(path, str) or not path.startswith("/"):
        # Without the private function: a child of a command line is judged by the process
        # launchd started above it, which is the tool's too.
        path = started_by_launchd(os.getpid())
        print(f"the process launchd started above this one: {path}")
    if not isinstance(path, str) or not path.startswith("/"):
        refuse("the responsible process is unknown")
    return executable(path)


def started_by_launchd(pid):
    while pid > 1:
        done = subprocess.run(["/bin/ps", "-o", "ppid=,comm=", "-p", str(pid)],
                              capture_output=True, text=True)
        parent, _, command = done.stdout.strip().partition(" ")
        if done.returncode != 0 or not parent.isdigit():
            return None
        if int(parent) == 1:
            return command.strip()
        pid = int(parent)
    return None


def write_rows(clients):
    connection = sqlite3.connect(str(DATABASE))
    try:
        present = {row[1] for row in connection.execute("PRAGMA table_info(access)")}
        missing = [column for column in COLUMNS if column not in present]
        if missing:
            refuse(f"the access table has no {', '.join(missing)}: an unknown layout")
        names = ", ".join(COLUMNS)
        marks = ", ".join("?" for _ in COLUMNS)
        with connection:
            for service in SERVICES:
                for client in clients:
                    connection.execute(
                        f"INSERT OR REPLACE INTO access ({names}) VALUES ({marks})",
                        (service, client, ROW["client_type"], ROW["auth_value"],
                         ROW["auth_reason"], ROW["auth_version"], None, 0))
        service_marks = ", ".join("?" for _ in SERVICES)
        client_marks = ", ".join("?" for _ in clients)
        rows = connection.execute(
            "SELECT service, client, client_type, auth_value, auth_reason, auth_version "
            f"FROM access WHERE service IN ({service_marks}) AND client IN ({client_marks}) "
            "ORDER BY service, client", (*SERVICES, *clients)).fetchall()
    finally:
        connection.close()
    print("rows written (service, client, client_type, auth_value, auth_reason, auth_version):")
    for row in rows:
        print("  " + " | ".join(str(value) for value in row))
    subprocess.run(["/bin/launchctl", "kickstart", "-k", TCCD_LABEL], check=True)
    print(f"restarted {TCCD_LABEL}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", action="append", type=executable, default=[],
                        help="an executable to allow by its path (may be repeated)")
    parser.add_argument("--tool", type=executable,
                        help="the suite's tool, which names the responsible process")
    parser.add_argument("--as-root", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    check_environment()
    if args.as_root:
        if os.geteuid() != 0:
            refuse("--as-root without root")
        write_rows(list(dict.fromkeys(args.client)))
        return 0
    clients = list(args.client)
    if args.tool is not None:
        clients.append(responsible_path(args.tool))
    if not clients:
        refuse("no client named")
    # sudo clears the environment; the root run checks the CI's variables again, handed on as
    # they were checked here (not every sudoers policy lets --preserve-env through).
    handed_on = [f"{name}={os.environ[name]}" for name in CI_VARIABLES if name in os.environ]
    command = ["/usr/bin/sudo", "-n", "/usr/bin/env", *handed_on, sys.executable, "-I",
               str(Path(__file__).resolve()), "--as-root"]
    for client in dict.fromkeys(clients):
        command += ["--client", client]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())

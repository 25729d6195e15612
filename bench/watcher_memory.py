#!/usr/bin/env python3
"""The watcher's peak resident memory over a long session on the simulated desktop.

Types 100,000 key events (L down and up, as fast as the tap takes them) at a watcher of
double:Control+KeyK, waits until the event log shows every one decided, sends "quit" and prints
the process's peak resident memory (getrusage of the child) and its exit status, once without a
report and once with KIVO_SIM_REPORT set, whose list of calls grows with every event.
Usage: bench/watcher_memory.py [path to kivo-native, default build/default/kivo-native] [events]
"""
import os
import subprocess
import sys
import tempfile
import time

KEY_L = 37


def session(binary, events, folder, with_report):
    script = os.path.join(folder, "input.txt")
    log = os.path.join(folder, "events.log")
    report = os.path.join(folder, "report.json")
    for path in (log, report):
        if os.path.exists(path):
            os.unlink(path)
    with open(script, "w") as out:
        # The tap is enabled once the ready line is written: the first key comes after that.
        for n in range(events):
            out.write(f"@100 {'keydown' if n % 2 == 0 else 'keyup'} {KEY_L}\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_SIM_")}
    env["KIVO_SIM_INPUT"] = script
    env["KIVO_SIM_EVENTS"] = log
    if with_report:
        env["KIVO_SIM_REPORT"] = report
    started = time.monotonic()
    child = subprocess.Popen([binary, "watch-shortcut", "--invoke=double:Control+KeyK"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
    decided = 0
    while decided < events:
        time.sleep(0.05)
        if child.poll() is not None:
            break
        try:
            with open(log, "rb") as f:
                decided = f.read().count(b"\n")
        except FileNotFoundError:
            pass
    seconds = time.monotonic() - started
    child.stdin.write(b"quit\n")
    child.stdin.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss, child.returncode, decided, seconds


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/default/kivo-native"
    events = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    with tempfile.TemporaryDirectory() as folder:
        for with_report in (False, True):
            peak_kib, status, decided, seconds = session(binary, events, folder, with_report)
            print(f"{'KIVO_SIM_REPORT set' if with_report else 'no report':20} "
                  f"events decided {decided:7}  peak RSS {peak_kib / 1024:7.1f} MiB  "
                  f"{seconds:5.1f} s  exit status {status}")


if __name__ == "__main__":
    main()

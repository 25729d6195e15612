#!/usr/bin/env python3
"""How late the watcher's timer acts, and what the watcher costs while idle.

Runs the built kivo-native watcher on the simulated desktop with an input FIFO and an event log:

- hold: Control+J is pressed and kept down; lateness is the time from writing the key-down to
  reading {"event":"invoke"}, minus 560 ms (an upper bound: it includes the input's delivery);
- tap: Control+K is tapped once; lateness is the event log's time of the given-back key-down
  minus the time of the swallowed key-up, minus 340 ms (the log counts whole milliseconds);
- idle: over 10 s with no input, the watcher's wake-ups per second (the context switches of all
  its threads, voluntary and not, from /proc; a thread that sleeps until it is woken adds none)
  and its user and system CPU time as a share of one core.

Usage: bench/watcher_latency.py [path/to/kivo-native] [--gestures N] [--idle-seconds S]
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HOLD_DELAY_MS = 560
DOUBLE_TAP_WINDOW_MS = 340


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


class Watcher:
    def __init__(self, binary, folder, gestures):
        self.fifo = os.path.join(folder, "input.fifo")
        self.log_path = os.path.join(folder, "events.log")
        os.mkfifo(self.fifo)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_SIM_")}
        env["KIVO_SIM_INPUT"] = self.fifo
        env["KIVO_SIM_EVENTS"] = self.log_path
        self.process = subprocess.Popen([binary, "watch-shortcut"] + gestures, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""
        ready = self.read_line(10)
        assert ready == '{"event":"ready","protocol":1,"editorHistory":false}', ready
        self.input = None
        deadline = time.monotonic() + 10
        while self.input is None:
            try:
                self.input = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.001)

    def send(self, lines):
        os.write(self.input, lines.encode())

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def log(self):
        with open(self.log_path) as f:
            text = f.read()
        lines = []
        for line in text[: text.rfind("\n") + 1].splitlines():
            ms, what = line.split(" ", 1)
            lines.append((int(ms), what))
        return lines

    def wait_for_log(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            log = self.log()
            if len(log) >= count:
                return log
            time.sleep(0.0005)
        raise RuntimeError("the event log did not grow in time")

    def context_switches(self):
        """Every switch of every thread so far: each wake-up of a sleeping thread is one."""
        total = 0
        task_folder = f"/proc/{self.process.pid}/task"
        for task in os.listdir(task_folder):
            try:
                with open(f"{task_folder}/{task}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def quit(self):
        self.process.stdin.write(b"quit\n")
        self.process.stdin.close()
        status = self.process.wait(10)
        os.close(self.input)
        return status


def summary(name, values):
    print(f"{name}: n={len(values)} median={statistics.median(values):.3f} ms "
          f"p99={percentile(values, 0.99):.3f} ms max={max(values):.3f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/default/kivo-native")
    parser.add_argument("--gestures", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        watcher = Watcher(args.binary, folder,
                          ["--invoke=hold:Control+KeyJ", "--modes=double:Control+KeyK"])
        # Idle first, before any input has been seen.
        before, switches_before = watcher.cpu_seconds(), watcher.context_switches()
        time.sleep(args.idle_seconds)
        wake_ups = (watcher.context_switches() - switches_before) / args.idle_seconds
        idle = (watcher.cpu_seconds() - before) / args.idle_seconds
        print(f"idle over {args.idle_seconds:.0f} s: {wake_ups:.1f} wake-ups/s, "
              f"CPU {100 * idle:.2f}% of one core")

        holds, taps = [], []
        logged = 0
        for _ in range(args.gestures):
            start = time.monotonic()
            watcher.send("@0 keydown 38 flags=0x40000\n")
            line = watcher.read_line(10)
            holds.append((time.monotonic() - start) * 1000 - HOLD_DELAY_MS)
            assert line == '{"event":"invoke"}', line
            watcher.send("@0 keyup 38 flags=0x40000\n")
            logged += 2
            watcher.wait_for_log(logged)

            watcher.send("@0 keydown 40 flags=0x40000\n@0 keyup 40 flags=0x40000\n")
            # Swallowed down and up, then the given-back keystroke: posted, then passed.
            log = watcher.wait_for_log(logged + 6)
            released, posted = log[logged + 1], log[logged + 2]
            assert released[1] == "swallow keyup 40 flags=0x40000", released
            assert posted[1].startswith("post keydown 40"), posted
            taps.append(posted[0] - released[0] - DOUBLE_TAP_WINDOW_MS)
            logged += 6
        status = watcher.quit()
        assert status == 0, status
    summary("hold lateness after 560 ms (incl. input delivery)", holds)
    summary("tap given back after 340 ms (whole ms of the log)", taps)
    return 0


if __name__ == "__main__":
    sys.exit(main())

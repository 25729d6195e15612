#!/usr/bin/env python3
"""How long scripts/timeline.py takes to draw a day's decision trace, as SVG and as PNG.

Writes a trace like one a watcher with --invoke=double:Control+KeyK --modes=hold:Space writes
over a working day (typing with keys rolled over and a few held until they repeat, clicks, double
presses that show the picker and a digit or Escape chosen there, taps given back by the timer,
holds of Space, the tap disabled now and then, a few lost lines), the same every run for the same
size, then times scripts/timeline.py on it: wall time of the whole process (Python's start and
matplotlib's import included), the median of the runs.

Usage: bench/timeline_speed.py [--lines N ...] [--runs R] [--python PYTHON] [--keep DIR]
                               [--script PATH]

--script times another copy of timeline.py (an older one, say: git show REV:scripts/timeline.py).

PYTHON (by default the one running this) must have matplotlib: /usr/bin/python3 with Debian's
python3-matplotlib.
"""

import argparse
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIMELINE = ROOT / "scripts" / "timeline.py"

CONTROL = 0x40000
TAG = "tag=0x6b69766f"
DIGITS = [18, 19, 20, 21, 23, 22, 26, 28, 25]  # 1 to 9
ESCAPE = 53


class Day:
    """A trace's lines, written one happening at a time in the order of their times."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.lines = [
            f"0 gesture invoke double 40 flags=0x{CONTROL:x}",
            "0 gesture modes hold 49 flags=0x0",
            "0 event ready",
            "1 enabled",
        ]
        self.now = 1
        self.presses = 0

    def emit(self, happenings):
        """Appends (ms, text) happenings in the order of their times (a stable sort keeps the
        order of those at the same millisecond) and moves the clock past the last."""
        for ms, text in sorted(happenings, key=lambda h: h[0]):
            self.lines.append(f"{ms} {text}")
            self.now = max(self.now, ms)
        self.presses += sum(1 for _, text in happenings if "keydown" in text and "repeat" not in
                            text and "post" not in text and TAG not in text)

    def typing(self):
        """A burst of words: keys rolled over now and then (the next down before the last up),
        a Space between words (it passes: Space has a hold only), and now and then a key held
        until it repeats (a repeat of an unnamed key carries no mark)."""
        rng = self.rng
        at = self.now + rng.randint(20, 400)
        happenings = []
        for _ in range(rng.randint(1, 12)):
            for _ in range(rng.randint(2, 9)):
                held = rng.randint(50, 130)
                happenings += [(at, "pass keydown other"), (at + held, "pass keyup other")]
                at += rng.randint(60, 220)
            if rng.random() < 0.03:
                happenings.append((at, "pass keydown other"))
                repeat_at = at + 500
                for _ in range(rng.randint(3, 30)):
                    happenings.append((repeat_at, "pass keydown other"))
                    repeat_at += 33
                happenings.append((repeat_at, "pass keyup other"))
                at = repeat_at + rng.randint(60, 220)
            held = rng.randint(50, 110)
            happenings += [(at, "pass keydown 49 flags=0x0"),
                           (at + held, "pass keyup 49 flags=0x0")]
            at += held + rng.randint(60, 250)
        self.emit(happenings)

    def clicks(self):
        at = self.now + self.rng.randint(200, 3000)
        happenings = []
        for _ in range(self.rng.randint(1, 4)):
            happenings.append((at, f"pass mousedown {self.rng.choice(['left'] * 8 + ['right'])}"))
            at += self.rng.randint(150, 2000)
        self.emit(happenings)

    def double_press(self):
        """Control+K twice: the picker is shown, a digit chosen or Escape pressed, then hidden."""
        rng = self.rng
        k = f"40 flags=0x{CONTROL:x}"
        at = self.now + rng.randint(300, 3000)
        up = at + rng.randint(50, 110)
        again = up + rng.randint(60, 250)
        happenings = [(at, f"swallow keydown {k}"), (up, f"swallow keyup {k}"),
                      (again, f"swallow keydown {k}"), (again, "event invoke"),
                      (again + rng.randint(50, 110), f"swallow keyup {k}")]
        shown = again + rng.randint(80, 200)
        happenings.append((shown, "control picker:on"))
        chosen = shown + rng.randint(400, 4000)
        if rng.random() < 0.8:
            digit = rng.randrange(9)
            key, event = DIGITS[digit], f"select {digit + 1}"
        else:
            key, event = ESCAPE, "cancel"
        happenings += [(chosen, f"swallow keydown {key} flags=0x0"), (chosen, f"event {event}"),
                       (chosen + rng.randint(40, 100), f"swallow keyup {key} flags=0x0")]
        happenings.append((chosen + rng.randint(150, 300), "control picker:off"))
        self.emit(happenings)

    def given_back(self):
        """One Control+K: the timer gives the tap back, posted ahead of every tap, and it comes
        back through the watcher's own tap."""
        k = f"40 flags=0x{CONTROL:x}"
        at = self.now + self.rng.randint(300, 3000)
        up = at + self.rng.randint(50, 110)
        back = up + 340
        self.emit([(at, f"swallow keydown {k}"), (up, f"swallow keyup {k}"),
                   (back, f"give-back {k}"), (back, f"post keydown {k} {TAG} by=timer"),
                   (back, f"post keyup {k} {TAG} by=timer"), (back + 1, f"pass keydown {k} {TAG}"),
                   (back + 1, f"pass keyup {k} {TAG}")])

    def hold_of_space(self):
        at = self.now + self.rng.randint(300, 3000)
        happenings = [(at, "pass keydown 49 flags=0x0")]
        for repeat in range(at + 500, at + 560, 33):
            happenings.append((repeat, "swallow keydown 49 flags=0x0 repeat"))
        happenings += [(at + 560, "hold 49 flags=0x0"), (at + 560, "event modes")]
        up = at + 560 + self.rng.randint(100, 900)
        for repeat in range(at + 566, up, 33):
            happenings.append((repeat, "swallow keydown 49 flags=0x0 repeat"))
        happenings.append((up, "pass keyup 49 flags=0x0"))
        self.emit(happenings)

    def tap_disabled(self):
        at = self.now + self.rng.randint(100, 2000)
        self.emit([(at, "disabled timeout"), (at + self.rng.randint(1, 40), "enabled")])

    def lost(self):
        self.emit([(self.now + self.rng.randint(1, 500), f"lost {self.rng.randint(1, 300)}")])

    def pause(self):
        self.now += int(self.rng.expovariate(1 / 20000))


def day_trace(lines, seed=20240601):
    """A trace of about `lines` lines (the last happening may run a few over), and its presses."""
    day = Day(seed)
    activities = [(day.typing, 60), (day.clicks, 15), (day.pause, 10), (day.double_press, 6),
                  (day.given_back, 3), (day.hold_of_space, 4), (day.tap_disabled, 0.3),
                  (day.lost, 0.1)]
    actions = [a for a, _ in activities]
    weights = [w for _, w in activities]
    while len(day.lines) < lines:
        day.rng.choices(actions, weights)[0]()
    day.lines.append(f"{day.now + 100} control quit")
    day.lines.append(f"{day.now + 101} disabled program")
    return "\n".join(day.lines) + "\n", day.presses


def time_run(python, script, trace, output):
    started = time.monotonic()
    done = subprocess.run([python, str(script), str(trace), "-o", str(output)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        sys.exit(f"timeline.py failed on {trace}:\n{done.stdout}")
    return seconds


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lines", type=int, nargs="+", default=[100000],
                        help="trace sizes to draw (default 100000)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each size and format")
    parser.add_argument("--python", default=sys.executable, help="the Python that runs it")
    parser.add_argument("--keep", help="a folder to keep the traces and pictures in")
    parser.add_argument("--script", default=str(TIMELINE), help="the timeline.py to time")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(args.keep or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        for lines in args.lines:
            text, presses = day_trace(lines)
            trace = folder / f"trace-{lines}.log"
            trace.write_text(text)
            hours = int(text.rsplit("\n", 2)[-2].split()[0]) / 3_600_000
            print(f"{text.count(chr(10))} lines, {presses} presses, {len(text) / 1e6:.1f} MB, "
                  f"{hours:.1f} h", flush=True)
            for suffix in ("svg", "png"):
                output = folder / f"timeline-{lines}.{suffix}"
                times = [time_run(args.python, args.script, trace, output)
                         for _ in range(args.runs)]
                print(f"  {suffix}: median {statistics.median(times):.1f} s "
                      f"(runs: {', '.join(f'{t:.1f}' for t in times)}), "
                      f"{output.stat().st_size / 1e6:.1f} MB", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

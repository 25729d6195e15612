#!/usr/bin/env python3
"""Runs the built helper as its parent does, against a desktop, and checks every answer.

    suite.py --helper build/default/kivo-native --report DIR [--desktop simulated]
    suite.py --helper build/macos/kivo-native --report DIR --desktop mac --take-keyboard \\
             --target build/macos-suite/SuiteTarget.app --tool build/macos-suite/suite-tool

The steps, against the suite's target application, then against TextEdit, and for capture and
replace against a text area in Google Chrome: the permissions; a selection captured; the
selection replaced and read back by other means; a stale expected text refused with the field
unchanged; the whole text captured and replaced with text outside the Basic Multilingual Plane;
the foreground window; the watcher's gestures and the keys the application received; the quit.

Every line the helper writes is checked by tests/protocol/line_validator.py. The expected answers
are written here from the commands' documented rules, never taken from a desktop. One line per
check and a summary go to standard output; DIR/report.json holds every reply, log and
measurement. Status 0 only when every check passed. Standard library only.
"""

import argparse
import json
import os
import subprocess
import sys
import queue
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
VALIDATOR = ROOT / "tests" / "protocol" / "line_validator.py"
SCHEMA = ROOT / "protocol" / "kivo-native.schema.json"

CONTROL = 0x40000
# The modifier bits of an event's flags; a Mac adds device bits beside them.
MODIFIER_MASK = 0x20000 | 0x40000 | 0x80000 | 0x100000
SELF_EVENT_TAG = 0x6B69766F
KEY_K, KEY_J, KEY_2, SPACE = 40, 38, 19, 49
INVOKE, MODES = "double:Control+KeyK", "hold:Space"
DOUBLE_TAP_WINDOW_MS, HOLD_DELAY_MS = 340, 560
# Every gap of the script keeps this far from both windows, so that a late post on a loaded
# machine cannot turn one gesture into another.
MARGIN_MS = 100

START_TEXT = "Hello, world"
SELECTED = (7, 5)  # "world"
REPLACEMENT = "Welt"
STALE_SELECTION = (0, 5)  # "Hello": as long as the expected "world", so only the text differs
ASTRAL = "Grüße 👋"


# ---- The script of step 7 ----

# (ms, line, what it is for); times count from the start of the input.
KEY_SCRIPT = [
    (300, f"keydown {KEY_K} flags=0x40000", "double press"),
    (360, f"keyup {KEY_K} flags=0x40000", "double press"),
    (480, f"keydown {KEY_K} flags=0x40000", "double press"),
    (540, f"keyup {KEY_K} flags=0x40000", "double press"),
    (1200, f"keydown {SPACE}", "hold"),
    (1300, f"keydown {SPACE} repeat", "hold"),
    (2000, f"keyup {SPACE}", "hold"),
    (2700, f"keydown {KEY_2}", "picker digit"),
    (2760, f"keyup {KEY_2}", "picker digit"),
    (3500, f"keydown {KEY_K} flags=0x40000", "single press"),
    (3560, f"keyup {KEY_K} flags=0x40000", "single press"),
    (4300, f"keydown {KEY_J}", "ordinary key"),
    (4360, f"keyup {KEY_J}", "ordinary key"),
]


def script_gaps_keep_off_the_windows():
    times = [ms for ms, _, _ in KEY_SCRIPT]
    holds = [(KEY_SCRIPT[4][0], KEY_SCRIPT[6][0])]
    gaps = [b - a for a, b in zip(times, times[1:])] + [end - start for start, end in holds]
    return [g for g in gaps
            if abs(g - DOUBLE_TAP_WINDOW_MS) < MARGIN_MS or abs(g - HOLD_DELAY_MS) < MARGIN_MS]


def script_text():
    return "".join(f"@{ms} {line}\n" for ms, line, _ in KEY_SCRIPT)


# What the documented rules give for that script, with "double:Control+KeyK" as the invoke
# gesture and "hold:Space" as the modes gesture: the double press is swallowed whole; Space's
# press and release reach the application (one space typed) and its repeat does not; the digit
# belongs to the picker; the single Control+K is swallowed and given back by the timer 340 ms
# after its release, tagged, ahead of the ordinary key typed later; the ordinary key passes.
EXPECTED_EVENTS = [
    '{"event":"ready","protocol":1,"editorHistory":false}',
    '{"event":"invoke"}',
    '{"event":"modes"}',
    '{"event":"select","number":2}',
]
EXPECTED_KEYS = [
    ("down", SPACE, 0, False), ("up", SPACE, 0, False),
    ("down", KEY_K, CONTROL, True), ("up", KEY_K, CONTROL, True),
    ("down", KEY_J, 0, False), ("up", KEY_J, 0, False),
]


# ---- Replies ----

class Validator:
    """tests/protocol/line_validator.py, started once: one request line, one answer line."""

    def __init__(self, python):
        self.process = subprocess.Popen(
            [python, "-I", str(VALIDATOR), str(SCHEMA)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        if self.process.stdout.readline() != b"ready\n":
            raise SystemExit("the line validator did not start (jsonschema 4 missing?)")
        self.lock = threading.Lock()

    def check(self, command, line):
        with self.lock:
            self.process.stdin.write(command.encode() + b"\t" + line + b"\n")
            self.process.stdin.flush()
            return self.process.stdout.readline().decode().strip()

    def close(self):
        self.process.stdin.write(b"quit\n")
        self.process.stdin.close()
        self.process.wait(10)


class Suite:
    def __init__(self, desktop, helper, report_dir, validator):
        self.desktop = desktop
        self.helper = helper
        self.report_dir = report_dir
        self.validator = validator
        self.checks = []
        self.replies = []
        self.app = ""

    # -- checking --

    def check(self, step, name, ok, detail=""):
        self.checks.append({"app": self.app, "step": step, "check": name, "ok": bool(ok),
                            "detail": detail})
        mark = "PASS" if ok else "FAIL"
        print(f"{mark}  {self.app:<8} {step} {name}" + (f": {detail}" if detail and not ok else ""),
              flush=True)
        return ok

    def equal(self, step, name, got, expected):
        return self.check(step, name, got == expected, f"expected {expected!r}, got {got!r}")

    def note(self, step, name, detail):
        """A measurement that fails nothing."""
        self.checks.append({"app": self.app, "step": step, "check": name, "ok": None,
                            "detail": detail})
        print(f"NOTE  {self.app:<8} {step} {name}: {detail}", flush=True)

    def validate(self, step, command, out):
        lines = out.split(b"\n")
        if lines[-1] != b"":
            self.check(step, f"{command} ends its output with a line feed", False, repr(out[-80:]))
        for line in lines[:-1]:
            answer = self.validator.check(command, line)
            if answer != "ok":
                self.check(step, f"{command} line follows the protocol", False,
                           f"{answer}: {line[:200]!r}")

    # -- running the helper --

    def run(self, step, *args, payload=None):
        started = time.monotonic()
        done = subprocess.run([str(self.helper), *args], input=payload or b"",
                              capture_output=True, env=self.desktop.helper_env(), timeout=60)
        self.replies.append({
            "app": self.app, "step": step, "args": list(args),
            "stdin": payload.decode("utf-8", "replace") if payload else None,
            "status": done.returncode, "stdout": done.stdout.decode("utf-8", "replace"),
            "stderr": done.stderr.decode("utf-8", "replace"),
            "ms": round((time.monotonic() - started) * 1000)})
        self.validate(step, args[0], done.stdout)
        problem = self.desktop.after_command()
        if problem:
            self.check(step, f"{args[0]} released what it made", False, problem)
        return done

    def reply(self, step, name, expected, *args, payload=None):
        done = self.run(step, *args, payload=payload)
        self.equal(step, name, (done.returncode, done.stdout.decode("utf-8", "replace"),
                                done.stderr.decode("utf-8", "replace")), (0, expected + "\n", ""))
        return done

    # -- the steps --

    def permissions(self):
        self.reply(1, "permissions: both granted",
                   '{"accessibility":true,"inputMonitoring":true}', "permissions")

    def text_steps(self, field):
        """Steps 2 to 5 on a field that holds START_TEXT with SELECTED selected."""
        pid = field.pid
        bundle = json.dumps(field.bundle_id)
        settable = field.selection_settable()
        self.note(2, "AXSelectedText settable", str(settable))
        if settable:
            self.reply(2, "ax-capture of the selection",
                       f'{{"ok":true,"kind":"selection","pid":{pid},"text":"world"}}', "ax-capture")
        else:
            self.reply(2, "ax-capture of a selection that cannot be written",
                       f'{{"ok":false,"reason":"selection is read-only","bundleId":{bundle}}}',
                       "ax-capture")

        # The selection replaced; the field read back by other means than the helper.
        after = START_TEXT[:SELECTED[0]] + REPLACEMENT + START_TEXT[sum(SELECTED):]
        done = self.run(3, "ax-replace", "--kind=selection",
                        payload=("world\0" + REPLACEMENT).encode())
        out = done.stdout.decode("utf-8", "replace")
        if settable:
            self.equal(3, "ax-replace of the selection", out,
                       '{"ok":true,"textAfter":' + json_text(after) + "}\n")
            self.equal(3, "the field holds the replacement", field.read_text(), after)
        else:
            # What the application does with a write it says it refuses decides the reply; either
            # road must agree with what the field holds.
            self.note(3, "ax-replace of a selection that cannot be written", out.strip())
            refused = '{"ok":false,"reason":"输入框拒绝了写回操作。"}\n'
            took = '{"ok":true,"textAfter":' + json_text(after) + "}\n"
            self.check(3, "ax-replace refuses, or reports what the field took",
                       out in (refused, took), out)
            self.equal(3, "the field holds what the reply says", field.read_text(),
                       START_TEXT if out == refused else after)
        current = field.read_text()

        # A stale payload: the selection is no longer the expected text.
        field.select(*STALE_SELECTION)
        self.reply(4, "a stale expected text is refused",
                   '{"ok":false,"reason":"the original text changed before writeback"}',
                   "ax-replace", "--kind=selection", payload=("world\0Erde").encode())
        self.equal(4, "the field is unchanged", field.read_text(), current)

        # No selection: the whole text, then text outside the Basic Multilingual Plane. The text
        # is read again so that a failure above does not carry over.
        current = field.read_text()
        field.select(len(current.encode("utf-16-le")) // 2, 0)
        self.reply(5, "ax-capture of the whole text",
                   f'{{"ok":true,"kind":"full-text","pid":{pid},"text":{json_text(current)}}}',
                   "ax-capture")
        self.reply(5, "ax-replace of the whole text",
                   '{"ok":true,"textAfter":' + json_text(ASTRAL) + "}", "ax-replace",
                   "--kind=full-text", payload=(current + "\0" + ASTRAL).encode())
        self.equal(5, "the field holds the astral text exactly", field.read_text(), ASTRAL)

    def foreground(self, field):
        window = field.window_bounds()
        self.note(6, "the window as Accessibility and the window list report it", json.dumps(window))
        ax = window["ax"]
        expected = ('{"app":' + json.dumps(field.bundle_id) + ',"coordinateSpace":"dip","bounds":'
                    + '{"x":' + number(ax[0]) + ',"y":' + number(ax[1]) + ',"width":'
                    + number(ax[2]) + ',"height":' + number(ax[3]) + "}}")
        self.reply(6, "foreground-display: the application and its window", expected,
                   "foreground-display")

    def watcher(self, field):
        step = 7
        self.equal(step, "the script keeps every gap off the windows", script_gaps_keep_off_the_windows(), [])
        trace = self.report_dir / f"{self.app}-trace.log"
        if trace.exists():
            trace.unlink()
        script = self.report_dir / f"{self.app}-input.txt"
        script.write_text(script_text())
        env = self.desktop.watcher_env(script)
        env["KIVO_TRACE"] = str(trace)
        watcher = subprocess.Popen(
            [str(self.helper), "watch-shortcut", f"--invoke={INVOKE}", f"--modes={MODES}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        lines, control = [], []
        started = time.monotonic()
        arrived = queue.Queue()

        def elapsed():
            return round((time.monotonic() - started) * 1000)

        def read_lines():
            for raw in watcher.stdout:
                arrived.put(raw)
            arrived.put(None)

        def send(text):
            control.append({"ms": elapsed(), "line": text})
            try:
                watcher.stdin.write(text.encode() + b"\n")
                watcher.stdin.flush()
            except BrokenPipeError:
                pass

        def take(raw):
            line = raw.rstrip(b"\n").decode("utf-8", "replace")
            lines.append({"ms": elapsed(), "line": line})
            return line

        threading.Thread(target=read_lines, daemon=True).start()
        posting, ended = None, False
        # The parent's part: the picker is shown once "modes" comes and hidden after "select".
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                raw = arrived.get(timeout=0.05)
            except queue.Empty:
                if posting is not None and self.desktop.input_done(posting):
                    break
                continue
            if raw is None:
                ended = True
                break
            line = take(raw)
            if line.startswith('{"event":"ready"'):
                posting = self.desktop.start_input(script)
            elif line == '{"event":"modes"}':
                send("picker:on")
            elif line.startswith('{"event":"select"'):
                send("picker:off")
        posted = self.desktop.finish_input(posting)
        # Time for the last given-back keys to reach the application before the stop.
        time.sleep(0.6)
        while not ended:
            try:
                raw = arrived.get_nowait()
            except queue.Empty:
                break
            if raw is None:
                ended = True
            else:
                take(raw)
        last_before_quit = len(lines)
        send("quit")
        try:
            watcher.stdin.close()
        except BrokenPipeError:
            pass
        try:
            watcher.wait(timeout=15)
        except subprocess.TimeoutExpired:
            watcher.kill()
            watcher.wait()
        while True:
            try:
                raw = arrived.get(timeout=5)
            except queue.Empty:
                break
            if raw is None:
                break
            take(raw)
        err = watcher.stderr.read()
        after_quit = "".join(entry["line"] + "\n" for entry in lines[last_before_quit:])
        out = "".join(entry["line"] + "\n" for entry in lines)
        self.validate(step, "watch-shortcut", out.encode())
        received = self.desktop.received_keys()
        self.replies.append({"app": self.app, "step": step,
                             "args": ["watch-shortcut", f"--invoke={INVOKE}", f"--modes={MODES}"],
                             "status": watcher.returncode, "lines": lines, "control": control,
                             "stderr": err.decode("utf-8", "replace"), "posted": posted,
                             "received": received,
                             "trace": trace.read_text() if trace.exists() else None})

        self.equal(step, "event lines", [entry["line"] for entry in lines], EXPECTED_EVENTS)
        got = [(k["type"], k["code"], k["flags"] & MODIFIER_MASK, k["tag"] == SELF_EVENT_TAG)
               for k in received if k["type"] in ("down", "up")]
        self.equal(step, "keys the application received, in order, once each", got,
                   EXPECTED_KEYS)
        traced = trace.read_text() if trace.exists() else ""
        self.check(step, "the trace shows the hold and the given-back tap",
                   f"hold {SPACE} flags=0x0" in traced and
                   f"give-back {KEY_K} flags=0x40000" in traced, traced[-400:])
        self.equal(8, "quit: status, nothing after the last line, standard error",
                   (watcher.returncode, after_quit, err.decode("utf-8", "replace")), (0, "", ""))
        front = self.desktop.frontmost_pid()
        self.check(8, "the application is still frontmost", front == field.pid,
                   f"frontmost is {front}, not {field.pid}: the environment took the focus, "
                   "not the helper" if front != field.pid else "")
        return {"posted": posted, "received": received, "helper_pid": watcher.pid}

    def run_all(self):
        results = {}
        for app in self.desktop.applications():
            self.app = app
            field = self.desktop.open(app, START_TEXT, SELECTED)
            if field is None:
                self.check(0, "the application opens with its field", False,
                           self.desktop.last_problem)
                continue
            try:
                self.permissions()
                self.text_steps(field)
                if app != "chrome":
                    self.foreground(field)
                if app == "target":
                    results = self.watcher(field)
                elif app == "textedit":
                    front = self.desktop.frontmost_pid()
                    self.check(8, "the application is still frontmost", front == field.pid,
                               f"frontmost is {front}: the environment took the focus, not the helper")
            except Exception as problem:  # a desktop that cannot do its part ends this application
                self.check(0, "the desktop did its part", False, f"{type(problem).__name__}: {problem}")
            finally:
                self.desktop.close(field)
        return results


def json_text(text):
    return json.dumps(text, ensure_ascii=False)


def number(value):
    """A 64-bit float as the helper writes it: shortest digits, no exponent, no ".0"."""
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "inf" if value > 0 else "-inf"
    if float(value).is_integer():
        text = str(int(value))
        return "-0" if text == "0" and str(float(value)).startswith("-") else text
    digits = repr(float(value))
    if "e" not in digits:
        return digits
    from decimal import Decimal
    return format(Decimal(digits), "f")


# ---- What this macOS answers ----

# The simulated desktop's default answers where macOS's answer is undocumented.
SIMULATION_DEFAULTS = {
    "field 41 of the helper's posted keys is the helper's pid": True,
    "the system stamps field 41 of a posted key with its poster's pid": True,
    "posted keys show in the HID system's key state": False,
    "Control still shows in the session's flags after the give-back": False,
    "AXSelectedText is settable in Chrome's text area": None,
}


def answers_table(suite, desktop, results):
    measured = desktop.answers(results)
    rows = []
    for question, default in SIMULATION_DEFAULTS.items():
        answer = measured.get(question)
        differs = default is not None and answer is not None and answer != default
        rows.append({"question": question, "answer": answer, "simulation": default,
                     "differs": differs})
    for question, answer in measured.items():
        if question not in SIMULATION_DEFAULTS:
            rows.append({"question": question, "answer": answer, "simulation": None,
                         "differs": False})
    print("What this desktop answers:")
    for row in rows:
        flag = "  (differs from the simulation)" if row["differs"] else ""
        print(f"  {row['question']}: {json.dumps(row['answer'])}{flag}")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--helper", required=True, type=Path)
    parser.add_argument("--report", required=True, type=Path, help="folder for report.json")
    parser.add_argument("--desktop", choices=("simulated", "mac"), default="simulated")
    parser.add_argument("--take-keyboard", action="store_true",
                        help="mac: agree that the suite takes the keyboard and the front window "
                        "for about a minute")
    parser.add_argument("--target", type=Path, help="mac: the suite's target application (.app)")
    parser.add_argument("--tool", type=Path, help="mac: the suite's tool")
    parser.add_argument("--validator-python", default=sys.executable,
                        help="a Python 3 with jsonschema 4, for the line validator")
    args = parser.parse_args()

    args.report.mkdir(parents=True, exist_ok=True)
    if args.desktop == "mac":
        if not args.take_keyboard:
            print("the mac desktop types into real applications and takes the front window for "
                  "about a minute: give --take-keyboard to agree", file=sys.stderr)
            return 2
        if args.target is None or args.tool is None:
            print("the mac desktop needs --target and --tool", file=sys.stderr)
            return 2
        from mac_desktop import MacDesktop
        desktop = MacDesktop(args.report, args.target, args.tool)
    else:
        from simulated_desktop import SimulatedDesktop
        desktop = SimulatedDesktop(args.report)

    validator = Validator(args.validator_python)
    suite = Suite(desktop, args.helper.resolve(), args.report, validator)
    started = time.time()
    try:
        results = suite.run_all()
        table = answers_table(suite, desktop, results)
    finally:
        validator.close()
        desktop.shut_down()
    failed = [c for c in suite.checks if c["ok"] is False]
    passed = [c for c in suite.checks if c["ok"] is True]
    report = {"desktop": args.desktop, "helper": str(args.helper), "started": started,
              "seconds": round(time.time() - started, 1), "environment": desktop.environment(),
              "checks": suite.checks, "replies": suite.replies, "answers": table,
              "logs": desktop.logs()}
    (args.report / "report.json").write_text(json.dumps(report, indent=1, ensure_ascii=False))
    print(f"desktop suite ({args.desktop}): {len(passed)} passed, {len(failed)} failed; "
          f"report in {args.report / 'report.json'}")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    sys.exit(main())

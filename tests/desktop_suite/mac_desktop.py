"""The suite's desktop on a real Mac: the suite's target application, TextEdit and Google Chrome,
read and driven through the suite's tool (tests/desktop_suite/mac/suite_tool.m).

Nothing here edits the privacy database: the permissions are the machine's (a CI runner's are
written before the suite by scripts/macos_real_grant.py)."""

import json
import os
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

TARGET_BUNDLE = "com.kivo.suite.target"
TEXTEDIT_BUNDLE = "com.apple.TextEdit"
CHROME_BUNDLE = "com.google.Chrome"
CHROME = Path("/Applications/Google Chrome.app")
# TextEdit as the image leaves it: a .txt opens as plain text, nothing restored, nothing in iCloud.
TEXTEDIT_DEFAULTS = ["-ApplePersistenceIgnoreState", "YES",
                     "-NSShowAppCentricOpenPanelInsteadOfUntitledFile", "NO",
                     "-NSDocumentSaveNewDocumentsToCloud", "NO"]
TARGET_FRAME = (160, 140, 720, 440)
# The script starts this long after the ready line, so that the tool is running by then.
INPUT_LEAD_MS = 700
CONTROL = 0x40000


class Problem(Exception):
    pass


def uptime_ns():
    return time.clock_gettime_ns(time.CLOCK_UPTIME_RAW)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Problem(f"{what}: not within {seconds} s")
        time.sleep(0.2)


class Field:
    def __init__(self, desktop, key, pid, bundle_id, text_file=None):
        self.desktop = desktop
        self.key = key
        self.pid = pid
        self.bundle_id = bundle_id
        self.text_file = text_file

    def selection_settable(self):
        settable = bool(self.desktop.tool("read", str(self.pid), "5000").get("selectedTextSettable"))
        if self.key == "chrome":
            self.desktop.chrome_selection_settable = settable
        return settable

    def read_text(self):
        if self.text_file is not None:
            # The target writes its file once the change is done, on its main thread.
            time.sleep(0.4)
            return self.text_file.read_text(encoding="utf-8")
        return self.desktop.tool("read", str(self.pid), "5000").get("value")

    def select(self, location, length):
        self.desktop.tool("select", str(self.pid), str(location), str(length))

    def window_bounds(self):
        return self.desktop.tool("window", str(self.pid))


class MacDesktop:
    def __init__(self, folder, target_app, tool):
        self.folder = folder.resolve()
        self.target_app = target_app.resolve()
        self.tool_path = tool.resolve()
        self.last_problem = ""
        self.tool_log = []
        self.started_pids = []
        self.keys_offset = 0
        self.chrome_selection_settable = None

    # -- the tool --

    def tool(self, *args, timeout=60):
        done = subprocess.run([str(self.tool_path), *args], capture_output=True, text=True,
                              timeout=timeout)
        self.tool_log.append({"args": list(args), "status": done.returncode,
                              "stdout": done.stdout, "stderr": done.stderr})
        if done.returncode != 0:
            raise Problem(f"suite-tool {' '.join(args)}: {done.stderr.strip()}")
        return json.loads(done.stdout)

    def front(self):
        try:
            return self.tool("front")
        except Problem:
            return {}

    def frontmost_pid(self):
        return self.front().get("pid")

    # -- the applications --

    def applications(self):
        apps = ["target", "textedit"]
        if CHROME.is_dir():
            apps.append("chrome")
        else:
            print(f"NOTE  {CHROME} is not installed: the Chrome steps are left out", flush=True)
        return apps

    def open(self, key, text, selection):
        try:
            return getattr(self, f"_open_{key}")(text, selection)
        except (Problem, subprocess.SubprocessError, OSError, ValueError) as problem:
            self.last_problem = str(problem)
            return None

    def _launch(self, *command):
        done = subprocess.run(list(command), capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise Problem(f"{' '.join(command)}: {done.stderr.strip()}")

    def _frontmost(self, bundle_id, seconds):
        front = wait_for(f"{bundle_id} frontmost",
                         lambda: (lambda f: f if f.get("bundleId") == bundle_id else None)(
                             self.front()), seconds)
        self.started_pids.append(front["pid"])
        return front["pid"]

    def _wait_for_text(self, pid, text, seconds):
        def ready():
            try:
                return self.tool("read", str(pid), "1000").get("value") == text
            except Problem:
                return False
        wait_for(f"the focused field of {pid} holding its text", ready, seconds)

    def _open_target(self, text, selection):
        for name in ("target.json", "target-text.txt"):
            (self.folder / name).unlink(missing_ok=True)
        # LaunchServices brings what it opens to the front; the application's own activation
        # alone may be refused.
        self._launch("open", "-n", str(self.target_app), "--args", "--dir", str(self.folder),
                     "--text", text, "--selection", f"{selection[0]},{selection[1]}",
                     "--frame", ",".join(str(v) for v in TARGET_FRAME))
        shown = wait_for("the target's window", lambda: self._json(self.folder / "target.json"), 20)
        self.started_pids.append(shown["pid"])
        pid = self._frontmost(TARGET_BUNDLE, 20)
        if pid != shown["pid"]:
            raise Problem(f"the frontmost target is {pid}, not the one started ({shown['pid']})")
        return Field(self, "target", pid, TARGET_BUNDLE, self.folder / "target-text.txt")

    def _open_textedit(self, text, selection):
        document = self.folder / "textedit.txt"
        document.write_text(text, encoding="utf-8")
        self._launch("open", "-n", "-a", "TextEdit", str(document), "--args", *TEXTEDIT_DEFAULTS)
        pid = self._frontmost(TEXTEDIT_BUNDLE, 30)
        self._wait_for_text(pid, text, 20)
        field = Field(self, "textedit", pid, TEXTEDIT_BUNDLE)
        field.select(*selection)
        return field

    def _open_chrome(self, text, selection):
        page = self.folder / "chrome.html"
        start, length = selection
        page.write_text(
            "<!doctype html><meta charset=utf-8><title>suite</title>"
            f"<textarea id=field autofocus spellcheck=false rows=6 cols=60>{text}</textarea>"
            "<script>const f = document.getElementById('field'); f.focus();"
            f"f.setSelectionRange({start}, {start + length});</script>", encoding="utf-8")
        # A fresh profile, outside the report folder that CI uploads.
        profile = Path(tempfile.mkdtemp(prefix="kivo-suite-chrome-"))
        self._launch("open", "-n", "-a", str(CHROME), "--args", f"--user-data-dir={profile}",
                     "--no-first-run", "--no-default-browser-check", "--use-mock-keychain",
                     "--disable-sync", "--disable-search-engine-choice-screen",
                     "--disable-features=ChromeWhatsNewUI", "--new-window", page.as_uri())
        pid = self._frontmost(CHROME_BUNDLE, 60)
        self._wait_for_text(pid, text, 40)
        field = Field(self, "chrome", pid, CHROME_BUNDLE)
        field.select(*selection)
        return field

    @staticmethod
    def _json(path):
        try:
            return json.loads(path.read_text())
        except (OSError, ValueError):
            return None

    def close(self, field):
        self._end(field.pid)

    def _end(self, pid):
        # By its pid, never by Apple Events: TextEdit would ask to save.
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def shut_down(self):
        for pid in self.started_pids:
            self._end(pid)

    # -- running the helper --

    def helper_env(self):
        env = dict(os.environ)
        for name in ("KIVO_SIM_DESKTOP", "KIVO_SIM_REPORT", "KIVO_SIM_INPUT", "KIVO_SIM_EVENTS",
                     "KIVO_TRACE"):
            env.pop(name, None)
        return env

    def after_command(self):
        return None

    def watcher_env(self, script):
        return self.helper_env()

    def start_input(self, script):
        keys = self.folder / "target-keys.log"
        self.keys_offset = len(keys.read_bytes()) if keys.exists() else 0
        start = uptime_ns() + INPUT_LEAD_MS * 1000000
        out = self.folder / "posted.json"
        out.unlink(missing_ok=True)
        process = subprocess.Popen([str(self.tool_path), "post", str(script), str(start), str(out)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return {"process": process, "out": out, "start": start}

    def input_done(self, posting):
        return posting["process"].poll() is not None

    def finish_input(self, posting):
        if posting is None:
            return None
        try:
            out, err = posting["process"].communicate(timeout=60)
        except subprocess.TimeoutExpired:
            posting["process"].kill()
            out, err = posting["process"].communicate()
        self.tool_log.append({"args": ["post"], "status": posting["process"].returncode,
                              "stdout": out, "stderr": err})
        return self._json(posting["out"])

    def received_keys(self):
        keys = self.folder / "target-keys.log"
        if not keys.exists():
            return []
        lines = keys.read_bytes()[self.keys_offset:].decode("utf-8", "replace").splitlines()
        return [json.loads(line) for line in lines if line.strip()]

    # -- the table --

    def answers(self, results):
        posted = results.get("posted") or {}
        posts = posted.get("posts") or []
        received = results.get("received") or []
        helper_pid = results.get("helper_pid")
        tagged = [k["pid41"] for k in received if k.get("tag") == 0x6B69766F]
        untagged = [k["pid41"] for k in received if k.get("tag") != 0x6B69766F]
        answers = {}
        if tagged:
            answers["field 41 of the helper's posted keys is the helper's pid"] = \
                all(pid == helper_pid for pid in tagged)
        if untagged:
            tool_pid = posted.get("pid")
            if all(pid == tool_pid for pid in untagged):
                answers["the system stamps field 41 of a posted key with its poster's pid"] = True
            elif all(pid == 0 for pid in untagged):
                answers["the system stamps field 41 of a posted key with its poster's pid"] = False
            else:
                answers["the system stamps field 41 of a posted key with its poster's pid"] = \
                    f"field 41: {sorted(set(untagged))}, the tool is {tool_pid}"
        downs = [p for p in posts if " keydown " in f" {p['line']} "]
        if downs:
            answers["posted keys show in the HID system's key state"] = \
                any(p["hidKeyDownAfter"] for p in downs)
        # The ordinary key's post comes about 400 ms after the timer gave back Control+K.
        last_down = downs[-1] if downs else None
        if last_down is not None:
            answers["Control still shows in the session's flags after the give-back"] = \
                bool(last_down["sessionFlagsBefore"] & CONTROL)
        if self.chrome_selection_settable is not None:
            answers["AXSelectedText is settable in Chrome's text area"] = \
                self.chrome_selection_settable
        if posts:
            late = [p["lateMs"] for p in posts]
            answers["lateness of the tool's posts, ms (median, max)"] = \
                [round(statistics.median(late), 2), round(max(late), 2)]
        return answers

    def environment(self):
        def output(*command):
            try:
                return subprocess.run(list(command), capture_output=True, text=True,
                                      timeout=20).stdout.strip()
            except (OSError, subprocess.SubprocessError) as error:
                return str(error)
        try:
            permissions = self.tool("permissions")
        except Problem as problem:
            permissions = str(problem)
        return {"macos": output("sw_vers", "-productVersion"), "arch": output("uname", "-m"),
                "sip": output("csrutil", "status"), "tool": permissions}

    def logs(self):
        return {"tool": self.tool_log}

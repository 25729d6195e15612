"""The suite's desktop on the simulated desktop: scenario files, their write-back, the input
script and the event log (the simulation's documented contract)."""

import json
import os
import time

# The three applications as the simulation models them. Chrome's text area is modelled with a
# selection that says it cannot be written, so that both roads of the capture are taken here.
APPS = {
    "target": {"pid": 5151, "bundleId": "com.kivo.suite.target",
               "window": [100, 120.5, 640, 480], "selectionSettable": True},
    "textedit": {"pid": 6161, "bundleId": "com.apple.TextEdit",
                 "window": [-1440, 25, 1024.25, 700], "selectionSettable": True},
    "chrome": {"pid": 7171, "bundleId": "com.google.Chrome",
               "window": [0, 38, 1280, 800], "selectionSettable": False},
}
INPUT_END_MS = 4360


def text_of(value):
    """A text value of a written-back scenario: a JSON string, or UTF-16 code units."""
    if isinstance(value, str):
        return value
    units = value["utf16"]
    return b"".join(unit.to_bytes(2, "little") for unit in units).decode("utf-16-le", "replace")


class Field:
    def __init__(self, desktop, key):
        self.desktop = desktop
        self.key = key
        self.pid = APPS[key]["pid"]
        self.bundle_id = APPS[key]["bundleId"]

    def selection_settable(self):
        return self.desktop.scenario()["elements"]["field"]["text"].get("selectionSettable", True)

    def read_text(self):
        return text_of(self.desktop.scenario()["elements"]["field"]["text"]["value"])

    def select(self, location, length):
        scenario = self.desktop.scenario()
        scenario["elements"]["field"]["text"]["selection"] = [location, length]
        self.desktop.write(scenario)

    def window_bounds(self):
        window = self.desktop.scenario()["elements"]["window"]["attributes"]
        x, y = window["AXPosition"]["point"]
        width, height = window["AXSize"]["size"]
        listed = self.desktop.scenario()["windowList"][0]["bounds"]
        return {"ax": [x, y, width, height],
                "listed": [listed["x"], listed["y"], listed["width"], listed["height"]]}


class SimulatedDesktop:
    def __init__(self, folder):
        self.folder = folder
        self.path = folder / "scenario.json"
        self.report_path = folder / "simulation-report.json"
        self.events_path = folder / "events.log"
        self.last_problem = ""
        self.current = None

    # -- scenario files --

    def scenario(self):
        return json.loads(self.path.read_text(encoding="utf-8"))

    def write(self, scenario):
        self.path.write_text(json.dumps(scenario, ensure_ascii=False), encoding="utf-8")

    def applications(self):
        return list(APPS)

    def open(self, key, text, selection):
        app = APPS[key]
        x, y, width, height = app["window"]
        field = {"value": text, "selection": list(selection)}
        if not app["selectionSettable"]:
            field["selectionSettable"] = False
        self.write({
            "permissions": {"accessibility": True, "inputMonitoring": True},
            "frontmost": [key],
            "apps": {key: {"pid": app["pid"], "bundleId": app["bundleId"],
                           "focusedElement": "field",
                           "attributes": {"AXFocusedWindow": {"element": "window"}}}},
            "elements": {
                "field": {"text": field},
                "window": {"attributes": {"AXPosition": {"point": [x, y]},
                                          "AXSize": {"size": [width, height]}}},
            },
            "windowList": [{"ownerPid": app["pid"], "layer": 0, "alpha": 1,
                            "bounds": {"x": x, "y": y, "width": width, "height": height}}],
        })
        self.current = key
        return Field(self, key)

    def close(self, field):
        self.current = None

    def shut_down(self):
        pass

    # -- running the helper --

    def helper_env(self):
        env = dict(os.environ)
        for name in ("KIVO_SIM_INPUT", "KIVO_SIM_EVENTS", "KIVO_TRACE"):
            env.pop(name, None)
        env["KIVO_SIM_DESKTOP"] = str(self.path)
        env["KIVO_SIM_REPORT"] = str(self.report_path)
        return env

    def after_command(self):
        """Every object the run made was released once: the simulation's report says so."""
        try:
            report = json.loads(self.report_path.read_text())
        except (OSError, ValueError) as error:
            return f"no simulation report: {error}"
        if report.get("liveObjects") != 0 or report.get("overReleases") != 0:
            return (f"liveObjects {report.get('liveObjects')}, "
                    f"overReleases {report.get('overReleases')}")
        return None

    def watcher_env(self, script):
        if self.events_path.exists():
            self.events_path.unlink()
        env = self.helper_env()
        env["KIVO_SIM_INPUT"] = str(script)
        env["KIVO_SIM_EVENTS"] = str(self.events_path)
        return env

    # The script runs on the simulation's own thread from the moment the tap is made, just
    # before the ready line.
    def start_input(self, script):
        return time.monotonic()

    def input_done(self, started):
        return (time.monotonic() - started) * 1000 > INPUT_END_MS + 200

    def finish_input(self, started):
        while started is not None and not self.input_done(started):
            time.sleep(0.05)
        return []

    def received_keys(self):
        """What the application received: every `pass` and `tap-post` in log order."""
        keys = []
        if not self.events_path.exists():
            return keys
        for line in self.events_path.read_text().splitlines():
            words = line.split()
            if len(words) < 4 or words[1] not in ("pass", "tap-post") or \
                    words[2] not in ("keydown", "keyup"):
                continue
            options = dict(word.split("=", 1) for word in words[4:] if "=" in word)
            keys.append({"ms": int(words[0]), "type": "down" if words[2] == "keydown" else "up",
                         "code": int(words[3]), "flags": int(options.get("flags", "0"), 16),
                         "repeat": "repeat" in words[4:],
                         "tag": int(options.get("tag", "0"), 16),
                         "pid41": options.get("pid")})
        return keys

    def frontmost_pid(self):
        front = self.scenario()["frontmost"]
        return APPS[front[-1]]["pid"] if front else None

    # -- the table --

    def answers(self, results):
        # The simulation answers from its model (its `system` defaults): nothing to measure.
        return {
            "field 41 of the helper's posted keys is the helper's pid": True,
            "the system stamps field 41 of a posted key with its poster's pid": True,
            "posted keys show in the HID system's key state": False,
            "Control still shows in the session's flags after the give-back": False,
            "AXSelectedText is settable in Chrome's text area": APPS["chrome"]["selectionSettable"],
        }

    def environment(self):
        return {"desktop": "simulated"}

    def logs(self):
        return {"events": self.events_path.read_text() if self.events_path.exists() else None}

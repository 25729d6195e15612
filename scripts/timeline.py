#!/usr/bin/env python3
"""Draws what the gesture watcher saw and decided, as a timeline.

    scripts/timeline.py LOG -o timeline.svg      (or .png)

LOG is a decision trace that `watch-shortcut` wrote (KIVO_TRACE=<path>) or the simulated
desktop's event log (KIVO_SIM_EVENTS=<path>): one happening a line, the time in milliseconds
first. The picture has one lane per key: each press a bar from key-down to key-up, coloured by
the tap's verdict on its key-down; behind a chord's presses, the hold delay (560 ms from the
press) and the double-press window (340 ms from a release that leaves a tap waiting: not after
the press that completed a double or whose hold fired); posted keystrokes, their return
through the tap, fired holds and given-back taps as marks. The event lines and control lines
have a lane of their own, with the picker's shown periods behind them; periods with the tap off
are grey across every lane.

A trace names the configured gestures ("gesture invoke double 40 flags=0x40000"), so the windows
are drawn behind the presses of the chords they belong to (the key with exactly the chord's
modifiers). An event log does not: there, both windows are drawn behind every swallowed press.

Every element drawn carries an id (its matplotlib gid, an SVG id): lane-<lane>,
press-<verdict>-<lane>-<n>, hold-window-<lane>-<n>, double-window-<lane>-<n>, post-<lane>-<n>,
tap-post-<lane>-<n>, return-<lane>-<n>, hold-<lane>-<n>, give-back-<lane>-<n>, event-<name>-<n>,
control-<what>-<n>, picker-<n>, tap-off-<n>, lost-<n>; <lane> is a key code or "other", <n>
counts from 1 in the order drawn.
"""

import argparse
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

DOUBLE_TAP_WINDOW_MS = 340
HOLD_DELAY_MS = 560
SELF_EVENT_TAG = 0x6B69766F

VERDICT_COLOURS = {"pass": "#4c9a2a", "swallow": "#c0392b", "repost": "#2e86c1"}
WINDOW_COLOURS = {"hold": "#f5b041", "double": "#85c1e9"}

# macOS virtual key codes (ANSI positions) of the keys a gesture or the picker can name.
KEY_NAMES = {
    0: "A", 11: "B", 8: "C", 2: "D", 14: "E", 3: "F", 5: "G", 4: "H", 34: "I", 38: "J",
    40: "K", 37: "L", 46: "M", 45: "N", 31: "O", 35: "P", 12: "Q", 15: "R", 1: "S", 17: "T",
    32: "U", 9: "V", 13: "W", 7: "X", 16: "Y", 6: "Z",
    29: "0", 18: "1", 19: "2", 20: "3", 21: "4", 23: "5", 22: "6", 26: "7", 28: "8", 25: "9",
    122: "F1", 120: "F2", 99: "F3", 118: "F4", 96: "F5", 97: "F6", 98: "F7", 100: "F8",
    101: "F9", 109: "F10", 103: "F11", 111: "F12",
    48: "Tab", 119: "End", 115: "Home", 49: "Space", 36: "Enter", 117: "Delete", 116: "PageUp",
    126: "ArrowUp", 121: "PageDown", 51: "Backspace", 123: "ArrowLeft", 125: "ArrowDown",
    124: "ArrowRight", 53: "Escape",
}
# Control, Alt, Shift and Meta: the flags a chord is told apart by.
MODIFIER_MASK = 0x40000 | 0x80000 | 0x20000 | 0x100000

LINE = re.compile(r"(\d+) (\S.*)$")


class LogError(Exception):
    """A line that is not a timed happening."""


@dataclass
class KeyEvent:
    ms: int
    verdict: str  # pass, swallow, repost, post, tap-post
    down: bool
    lane: object  # key code, or "other"
    flags: int = 0
    tag: int = 0
    repeat: bool = False


@dataclass
class Press:
    start: int
    verdict: str
    flags: int = 0
    end: int = None


@dataclass
class Timeline:
    gestures: dict = field(default_factory=dict)  # key code -> {("double" | "hold", modifiers)}
    presses: dict = field(default_factory=dict)  # lane -> [Press]
    posts: list = field(default_factory=list)  # (ms, lane, "post" | "tap-post")
    returns: list = field(default_factory=list)  # (ms, lane)
    fired: list = field(default_factory=list)  # (ms, lane, "hold" | "give-back" | "expire")
    events: list = field(default_factory=list)  # (ms, text)
    controls: list = field(default_factory=list)  # (ms, what)
    picker: list = field(default_factory=list)  # (start, end)
    tap_off: list = field(default_factory=list)  # (start, end)
    lost: list = field(default_factory=list)  # (ms, count)
    end_ms: int = 0

    def lanes(self):
        """Key lanes, chords first, then by code, "other" last."""
        keys = set(self.presses) | {lane for _, lane, _ in self.posts}
        keys |= {lane for _, lane in self.returns} | {lane for _, lane, _ in self.fired}
        keys |= set(self.gestures)
        codes = sorted((k for k in keys if k != "other"), key=lambda k: (k not in self.gestures, k))
        return codes + (["other"] if "other" in keys else [])


def fields(words):
    """The key=value words of a line."""
    return dict(w.split("=", 1) for w in words if "=" in w)


def key_event(ms, verdict, words):
    down = words[0] == "keydown"
    lane = "other" if words[1] == "other" else int(words[1])
    values = fields(words[2:])
    return KeyEvent(ms, verdict, down, lane, int(values.get("flags", "0"), 16),
                    int(values.get("tag", "0"), 16), "repeat" in words[2:])


def parse(lines):
    """The timeline of a trace's or an event log's lines."""
    t = Timeline()
    picker_from = None
    tap_off_from = None
    for number, raw in enumerate(lines, 1):
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        match = LINE.match(text)
        if not match:
            raise LogError(f"line {number}: not '<ms> <happening>': {text[:60]!r}")
        ms = int(match.group(1))
        words = match.group(2).split()
        verb, rest = words[0], words[1:]
        t.end_ms = max(t.end_ms, ms)
        try:
            if verb in ("pass", "swallow", "repost") and rest and rest[0] in ("keydown", "keyup"):
                event = key_event(ms, verb, rest)
                if event.tag == SELF_EVENT_TAG:
                    if verb == "pass":
                        t.returns.append((ms, event.lane))
                    continue
                lane_presses = t.presses.setdefault(event.lane, [])
                open_presses = [p for p in lane_presses if p.end is None]
                if event.down and not event.repeat and not (open_presses and event.lane != "other"):
                    lane_presses.append(Press(ms, verb, event.flags))
                elif not event.down and open_presses:
                    open_presses[0].end = ms
            elif verb in ("post", "tap-post") and rest and rest[0] in ("keydown", "keyup"):
                event = key_event(ms, verb, rest)
                t.posts.append((ms, event.lane, verb))
            elif verb in ("hold", "give-back", "expire"):
                t.fired.append((ms, int(rest[0]), verb))
            elif verb == "gesture":
                modifiers = int(fields(rest[3:])["flags"], 16) & MODIFIER_MASK
                t.gestures.setdefault(int(rest[2]), set()).add((rest[1], modifiers))
            elif verb == "event":
                t.events.append((ms, " ".join(rest)))
            elif verb == "control":
                t.controls.append((ms, rest[0]))
                if rest[0] == "picker:on" and picker_from is None:
                    picker_from = ms
                elif rest[0] == "picker:off" and picker_from is not None:
                    t.picker.append((picker_from, ms))
                    picker_from = None
            elif verb == "disabled" and tap_off_from is None:
                tap_off_from = ms
            elif verb == "enabled" and tap_off_from is not None:
                t.tap_off.append((tap_off_from, ms))
                tap_off_from = None
            elif verb == "lost":
                t.lost.append((ms, int(rest[0])))
            # Anything else (a mouse-down, a line of a later version) has no mark of its own.
        except (IndexError, ValueError) as error:
            raise LogError(f"line {number}: {error}: {text[:60]!r}") from None
    for lane_presses in t.presses.values():
        for press in lane_presses:
            if press.end is None:
                press.end = t.end_ms
    if picker_from is not None:
        t.picker.append((picker_from, t.end_ms))
    if tap_off_from is not None:
        t.tap_off.append((tap_off_from, t.end_ms))
    return t


def lane_label(lane, timeline):
    if lane == "other":
        return "other keys"
    name = KEY_NAMES.get(lane, f"key {lane}")
    kinds = {kind for kind, _ in timeline.gestures.get(lane, ())}
    return f"{name} ({lane})" + (f"\n{' + '.join(sorted(kinds))}" if kinds else "")


def windows_for(lane, press, timeline):
    """The windows that run behind a press: with a trace, those of the gestures whose chord it is
    (the key with exactly the chord's modifiers, whatever the verdict: a hold of Space passes its
    press); with an event log, both behind every swallowed press."""
    if timeline.gestures:
        modifiers = press.flags & MODIFIER_MASK
        return {kind for kind, chord in timeline.gestures.get(lane, ()) if chord == modifiers}
    return {"double", "hold"} if lane != "other" and press.verdict == "swallow" else set()


def build_figure(timeline, title=None):
    """The matplotlib figure of a timeline."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch, Rectangle

    lanes = timeline.lanes()
    rows = {lane: i for i, lane in enumerate(reversed(lanes))}
    events_row = len(lanes)
    span = max(timeline.end_ms, 1)
    figure = Figure(figsize=(min(20, max(8, 4 + span / 350)), 1.6 + 0.75 * (len(lanes) + 1)))
    ax = figure.add_subplot()
    counts = {}

    def gid(kind, lane=None):
        key = (kind, lane)
        counts[key] = counts.get(key, 0) + 1
        return f"{kind}-{lane}-{counts[key]}" if lane is not None else f"{kind}-{counts[key]}"

    def band(row, start, end, colour, name, alpha=1.0, height=0.5, hatch=None):
        ax.add_patch(Rectangle((start, row - height / 2), max(end - start, 1), height,
                               facecolor=colour, edgecolor="none" if not hatch else colour,
                               alpha=alpha, hatch=hatch, gid=name, linewidth=0))

    def mark(ms, row, marker, colour, name, size=8):
        ax.add_line(Line2D([ms], [row], marker=marker, color=colour, markersize=size,
                           linestyle="none", gid=name))

    for lane, row in rows.items():
        band(row, 0, span, "#f4f6f7", f"lane-{lane}", height=0.9)
    band(events_row, 0, span, "#f4f6f7", "lane-events", height=0.9)
    for start, end in timeline.picker:
        band(events_row, start, end, "#d7bde2", gid("picker"), height=0.9)
    for start, end in timeline.tap_off:
        ax.axvspan(start, end, color="#aab7b8", alpha=0.35, gid=gid("tap-off"), linewidth=0)

    for lane, lane_presses in timeline.presses.items():
        row = rows[lane]
        holds = [ms for ms, on, kind in timeline.fired if on == lane and kind == "hold"]
        window_end = None
        for press in lane_presses:
            kinds = windows_for(lane, press, timeline)
            if "hold" in kinds:
                band(row + 0.3, press.start, press.start + HOLD_DELAY_MS,
                     WINDOW_COLOURS["hold"], gid("hold-window", lane), alpha=0.45, height=0.12)
            # A press inside the last window completed the double, and one whose hold fired left
            # no tap behind: neither opens a window.
            completes = window_end is not None and press.start <= window_end
            held = any(press.start <= ms <= press.end for ms in holds)
            window_end = None
            if "double" in kinds and not completes and not held:
                window_end = press.end + DOUBLE_TAP_WINDOW_MS
                band(row - 0.3, press.end, press.end + DOUBLE_TAP_WINDOW_MS,
                     WINDOW_COLOURS["double"], gid("double-window", lane), alpha=0.6,
                     height=0.12)
            band(row, press.start, press.end, VERDICT_COLOURS[press.verdict],
                 gid(f"press-{press.verdict}", lane), height=0.4)

    for ms, lane, kind in timeline.posts:
        mark(ms, rows[lane] + 0.3, "v" if kind == "post" else "D", "#17202a", gid(kind, lane), 6)
    for ms, lane in timeline.returns:
        mark(ms, rows[lane] - 0.3, "^", "#7d3c98", gid("return", lane), 6)
    for ms, lane, kind in timeline.fired:
        style = {"hold": ("*", "#d35400", 13), "give-back": ("X", "#1f618d", 9),
                 "expire": ("x", "#7f8c8d", 8)}[kind]
        mark(ms, rows[lane], style[0], style[1], gid(kind, lane), style[2])

    for ms, text in timeline.events:
        name = text.split()[0]
        mark(ms, events_row, "o", "#1e8449", gid(f"event-{name}"), 7)
        ax.annotate(text, (ms, events_row), xytext=(0, 9), textcoords="offset points",
                    ha="center", fontsize=8)
    for ms, what in timeline.controls:
        mark(ms, events_row - 0.25, "|", "#566573", gid(f"control-{what}"), 9)
        ax.annotate(what, (ms, events_row - 0.25), xytext=(0, -11), textcoords="offset points",
                    ha="center", fontsize=7, color="#566573")
    for ms, count in timeline.lost:
        ax.axvline(ms, color="#e74c3c", linestyle=":", gid=gid("lost"))
        ax.annotate(f"{count} lost", (ms, events_row), xytext=(3, -20),
                    textcoords="offset points", fontsize=7, color="#e74c3c")

    ax.set_xlim(-span * 0.01, span * 1.01)
    ax.set_ylim(-0.7, events_row + 0.9)
    ax.set_yticks([*rows.values(), events_row],
                  [*(lane_label(lane, timeline) for lane in rows), "event lines\ncontrol lines"])
    ax.set_xlabel("ms since the event tap was made")
    ax.grid(axis="x", color="#d5d8dc", linewidth=0.5)
    ax.set_axisbelow(True)
    for spine in ("top", "right", "left"):
        ax.spines[spine].set_visible(False)
    legend = [Patch(color=VERDICT_COLOURS[v], label=f"press: {v}") for v in VERDICT_COLOURS]
    legend += [Patch(color=WINDOW_COLOURS["hold"], alpha=0.45,
                     label=f"hold delay {HOLD_DELAY_MS} ms"),
               Patch(color=WINDOW_COLOURS["double"], alpha=0.6,
                     label=f"double window {DOUBLE_TAP_WINDOW_MS} ms")]
    legend += [Line2D([], [], marker=m, color=c, linestyle="none", label=label)
               for m, c, label in (("v", "#17202a", "posted ahead of every tap"),
                                   ("D", "#17202a", "posted at the tap"),
                                   ("^", "#7d3c98", "own post back through the tap"),
                                   ("*", "#d35400", "hold fired"),
                                   ("X", "#1f618d", "tap given back by the timer"))]
    ax.legend(handles=legend, loc="upper center", bbox_to_anchor=(0.5, -0.18), ncol=5,
              fontsize=7, frameon=False)
    if title:
        ax.set_title(title, fontsize=10)
    figure.tight_layout()
    return figure


def save(figure, path):
    """Writes the figure as SVG (text kept as text, stable ids) or PNG, by the path's suffix."""
    import matplotlib

    suffix = Path(path).suffix.lower()
    if suffix not in (".svg", ".png"):
        raise LogError(f"{path}: the output must end in .svg or .png")
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "kivo-timeline"}):
        figure.savefig(path, dpi=120, metadata={"Date": None} if suffix == ".svg" else None)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("log",
                        help="a decision trace (KIVO_TRACE) or an event log (KIVO_SIM_EVENTS)")
    parser.add_argument("-o", "--output", required=True, help="the picture: a .svg or .png path")
    parser.add_argument("--title", help="a title above the picture")
    args = parser.parse_args(argv)
    try:
        with open(args.log, encoding="utf-8", errors="replace") as log:
            timeline = parse(log)
        save(build_figure(timeline, args.title), args.output)
    except (OSError, LogError) as error:
        print(f"timeline.py: {args.log}: {error}" if isinstance(error, LogError)
              else f"timeline.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

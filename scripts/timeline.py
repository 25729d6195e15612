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
Neither says which unnamed key went up nor which of its key-downs were repeats, so on the lane
of other keys a key-up ends every press.

Every element drawn carries an id (its matplotlib gid, an SVG id): lane-<lane>,
press-<verdict>-<lane>-<n>, hold-window-<lane>-<n>, double-window-<lane>-<n>, post-<lane>-<n>,
tap-post-<lane>-<n>, return-<lane>-<n>, hold-<lane>-<n>, give-back-<lane>-<n>,
expire-<lane>-<n>, event-<name>-<n>, control-<what>-<n>, picker-<n>, tap-off-<n>, lost-<n>;
<lane> is a key code or "other", <n> counts from 1 in the order drawn. A long trace (more than
SEPARATE_LIMIT bars and marks) is drawn with one shape for each kind and lane instead, its id
the same without -<n> (press-swallow-40, picker): the same picture, in seconds rather than
minutes, except that bars of one shape that overlap are not shaded darker where they do.

Text from the trace and the title is drawn as it is (a "$" does not start mathematics), but for
the control characters and those XML cannot hold (U+0001, U+001B, U+007F, U+FFFE, a lone
surrogate), each drawn as its escape (\x01, \x1b, \x7f, \ufffe): the picture stays XML, and
shows they were there. A line
that cannot be read, a time past 2^53 ms, a file without a timed line, more keys than a picture
has room for, an output that is not .svg or .png and a Python without matplotlib end it with one
line on standard error, status 1.
"""

import argparse
import re
import sys
from bisect import bisect_left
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

LINE = re.compile(r"([0-9]+) (\S.*)$")
# The drawing works in floats, which hold every whole millisecond only up to 2^53.
LAST_MS = 2**53
# Up to this many bars and marks each is drawn on its own, with an id of its own (a few seconds
# at most); past it, one shape for each kind and lane.
SEPARATE_LIMIT = 1000
DPI = 120
LANE_INCHES = 0.75
# The lanes of keys (and the one of event lines) in the 2^16 pixels that matplotlib draws at most.
MAX_LANES = int((2**16 / DPI - 1.6) / LANE_INCHES) - 1
# Text from the trace and the title is drawn as it is: neither a "$" (mathematics) nor the
# user's matplotlibrc (LaTeX) may read it as markup.
AS_WRITTEN = {"parse_math": False, "usetex": False}
# Drawn as escapes: the C0 controls but the line feed (a title may have lines), DEL, the C1
# controls, surrogates, U+FFFE and U+FFFF. XML 1.0 cannot hold most of them at all, and the
# rest draw as nothing.
INVISIBLE = re.compile(r"[\x00-\x09\x0b-\x1f\x7f-\x9f\ud800-\udfff\ufffe\uffff]")
DECIMAL = re.compile(r"[0-9]{1,16}")
HEXADECIMAL = re.compile(r"(0x)?[0-9a-fA-F]{1,16}")


class LogError(Exception):
    """A line that is not a timed happening, or a file without any."""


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


def word(words, index, missing):
    """The index-th word of a line, which must be there (else the error says what is missing)."""
    if index >= len(words):
        raise LogError(missing)
    return words[index]


def decimal(text, what):
    if not DECIMAL.fullmatch(text):
        raise LogError(f"{text[:20]!r} is not {what}")
    return int(text)


def hexadecimal(name, text):
    if not HEXADECIMAL.fullmatch(text):
        raise LogError(f"{name}={text[:20]!r} is not a hexadecimal number")
    return int(text, 16)


def fields(words):
    """The key=value words of a line."""
    return dict(w.split("=", 1) for w in words if "=" in w)


def key_event(ms, verdict, words):
    down = words[0] == "keydown"
    code = word(words, 1, "a key event without its key code")
    lane = "other" if code == "other" else decimal(code, "a key code")
    values = fields(words[2:])
    return KeyEvent(ms, verdict, down, lane, hexadecimal("flags", values.get("flags", "0")),
                    hexadecimal("tag", values.get("tag", "0")), "repeat" in words[2:])


def parse(lines):
    """The timeline of a trace's or an event log's lines."""
    t = Timeline()
    # The presses of each lane still down. A key's lane has at most one. "other" may have
    # several, and the trace says neither which unnamed key went up nor which key-down was a
    # repeat (it has no repeat mark there): a key-up ends them all, or a held key's repeats would
    # stay down to the end of the trace.
    down = {}
    picker_from = None
    tap_off_from = None
    timed = False
    for number, raw in enumerate(lines, 1):
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        try:
            match = LINE.match(text)
            if not match:
                raise LogError("not '<ms> <happening>'")
            # Checked before int(): thousands of digits would get Python's limit for an answer.
            digits = match.group(1).lstrip("0") or "0"
            if len(digits) > len(str(LAST_MS)) or int(digits) > LAST_MS:
                raise LogError(f"a time past {LAST_MS} ms")
            timed = True
            ms = int(digits)
            words = match.group(2).split()
            verb, rest = words[0], words[1:]
            t.end_ms = max(t.end_ms, ms)
            if verb in ("pass", "swallow", "repost") and rest and rest[0] in ("keydown", "keyup"):
                event = key_event(ms, verb, rest)
                if event.tag == SELF_EVENT_TAG:
                    if verb == "pass":
                        t.returns.append((ms, event.lane))
                    continue
                open_presses = down.setdefault(event.lane, [])
                if event.down and not event.repeat and not (open_presses and event.lane != "other"):
                    press = Press(ms, verb, event.flags)
                    t.presses.setdefault(event.lane, []).append(press)
                    open_presses.append(press)
                elif not event.down:
                    for press in open_presses:
                        press.end = ms
                    open_presses.clear()
            elif verb in ("post", "tap-post") and rest and rest[0] in ("keydown", "keyup"):
                event = key_event(ms, verb, rest)
                t.posts.append((ms, event.lane, verb))
            elif verb in ("hold", "give-back", "expire"):
                code = decimal(word(rest, 0, f"a {verb} line without its key code"), "a key code")
                t.fired.append((ms, code, verb))
            elif verb == "gesture":
                kind = word(rest, 1, "a gesture without its kind")
                code = decimal(word(rest, 2, "a gesture without its key code"), "a key code")
                flags = fields(rest[3:]).get("flags")
                if flags is None:
                    raise LogError("a gesture without its flags")
                modifiers = hexadecimal("flags", flags) & MODIFIER_MASK
                t.gestures.setdefault(code, set()).add((kind, modifiers))
            elif verb == "event":
                word(rest, 0, "an event line without its name")
                t.events.append((ms, " ".join(rest)))
            elif verb == "control":
                what = word(rest, 0, "a control line without what it took")
                t.controls.append((ms, what))
                if what == "picker:on" and picker_from is None:
                    picker_from = ms
                elif what == "picker:off" and picker_from is not None:
                    t.picker.append((picker_from, ms))
                    picker_from = None
            elif verb == "disabled" and tap_off_from is None:
                tap_off_from = ms
            elif verb == "enabled" and tap_off_from is not None:
                t.tap_off.append((tap_off_from, ms))
                tap_off_from = None
            elif verb == "lost":
                count = decimal(word(rest, 0, "a lost line without its count"), "a count")
                t.lost.append((ms, count))
            # Anything else (a mouse-down, a line of a later version) has no mark of its own.
        except LogError as error:
            raise LogError(f"line {number}: {error}: {text[:60]!r}") from None
    if not timed:
        raise LogError("no timed lines: nothing to draw")
    for open_presses in down.values():
        for press in open_presses:
            press.end = t.end_ms
    if picker_from is not None:
        t.picker.append((picker_from, t.end_ms))
    if tap_off_from is not None:
        t.tap_off.append((tap_off_from, t.end_ms))
    return t


def visible(text):
    """The text with each character of INVISIBLE written as its Python escape."""
    return INVISIBLE.sub(lambda match: ascii(match.group())[1:-1], text)


def lane_label(lane, timeline):
    if lane == "other":
        return "other keys"
    name = KEY_NAMES.get(lane, f"key {lane}")
    kinds = {kind for kind, _ in timeline.gestures.get(lane, ())}
    return f"{name} ({lane})" + (f"\n{visible(' + '.join(sorted(kinds)))}" if kinds else "")


def windows_for(lane, press, timeline):
    """The windows that run behind a press: with a trace, those of the gestures whose chord it is
    (the key with exactly the chord's modifiers, whatever the verdict: a hold of Space passes its
    press); with an event log, both behind every swallowed press."""
    if timeline.gestures:
        modifiers = press.flags & MODIFIER_MASK
        return {kind for kind, chord in timeline.gestures.get(lane, ()) if chord == modifiers}
    return {"double", "hold"} if lane != "other" and press.verdict == "swallow" else set()


class Shapes:
    """The bars and marks of a figure in the order drawn, put on the axes either as an artist
    each, with an id each (<kind>-<lane>-<n>), or, for a long trace, as one shape for each kind
    and lane (<kind>-<lane>): matplotlib adds and draws an artist in a few milliseconds, which
    for a day's trace is minutes, and writes a collection's members to an SVG one by one, each
    with its own style, so the bars of a kind become one path of many rectangles. The order
    drawn, and so what covers what, is the same either way: a shape takes the place of its
    first member."""

    def __init__(self):
        self.bars = []  # ("bar" | "span", (kind, lane), start, end, row, height, colour, alpha)
        self.marks = []  # ("mark" | "vline", (kind, lane), ms, row, marker, colour, size)

    def bar(self, kind, lane, start, end, row, height, colour, alpha=1.0):
        self.bars.append(("bar", (kind, lane), start, end, row, height, colour, alpha))

    def span(self, kind, start, end, colour, alpha):
        """A period across every lane."""
        self.bars.append(("span", (kind, None), start, end, None, None, colour, alpha))

    def mark(self, kind, lane, ms, row, marker, colour, size):
        self.marks.append(("mark", (kind, lane), ms, row, marker, colour, size))

    def vline(self, kind, ms, colour):
        """A moment across every lane."""
        self.marks.append(("vline", (kind, None), ms, None, None, colour, None))

    def __len__(self):
        return len(self.bars) + len(self.marks)

    def draw_separately(self, ax):
        from matplotlib.lines import Line2D
        from matplotlib.patches import Rectangle

        counts = {}
        for shape, (kind, lane), start, end, row, height, colour, alpha in self.bars:
            name = numbered(counts, kind, lane)
            if shape == "span":
                ax.axvspan(start, end, color=colour, alpha=alpha, gid=name, linewidth=0)
            else:
                ax.add_patch(Rectangle((start, row - height / 2), max(end - start, 1), height,
                                       facecolor=colour, edgecolor="none", alpha=alpha, gid=name,
                                       linewidth=0))
        for shape, (kind, lane), ms, row, marker, colour, size in self.marks:
            name = numbered(counts, kind, lane)
            if shape == "vline":
                ax.axvline(ms, color=colour, linestyle=":", gid=name)
            else:
                ax.add_line(Line2D([ms], [row], marker=marker, color=colour, markersize=size,
                                   linestyle="none", gid=name))

    def draw_collected(self, ax):
        """Each kind's bars on a lane as one path; overlapping ones are filled once, so a
        translucent window is not darker where two overlap."""
        import matplotlib
        import numpy
        from matplotlib.collections import LineCollection
        from matplotlib.lines import Line2D
        from matplotlib.patches import PathPatch
        from matplotlib.path import Path as Outline

        for (shape, (kind, lane), _, _, _, _, colour, alpha), members in grouped(self.bars):
            if shape == "span":
                edges = numpy.array([(s, e, 0, 1) for _, _, s, e, *_ in members], dtype=float)
                transform = ax.get_xaxis_transform()
            else:
                edges = numpy.array([(s, s + max(e - s, 1), r - h / 2, r + h / 2)
                                     for _, _, s, e, r, h, *_ in members], dtype=float)
                transform = ax.transData
            left, right, bottom, top = edges.T
            corners = numpy.stack([numpy.column_stack(c) for c in (
                (left, bottom), (right, bottom), (right, top), (left, top), (left, bottom))], 1)
            codes = numpy.tile([Outline.MOVETO, Outline.LINETO, Outline.LINETO, Outline.LINETO,
                                Outline.CLOSEPOLY], len(members))
            # add_artist, not add_patch: the limits are set apart, and add_patch's update of
            # them walks a path's segments one by one.
            ax.add_artist(PathPatch(Outline(corners.reshape(-1, 2), codes), facecolor=colour,
                                    edgecolor="none", alpha=alpha, linewidth=0,
                                    transform=transform, gid=collected(kind, lane)))
        for (shape, (kind, lane), _, _, marker, colour, size), members in grouped(self.marks):
            if shape == "vline":
                ax.add_collection(LineCollection(
                    [((ms, 0), (ms, 1)) for _, _, ms, *_ in members], colors=colour,
                    linestyles=":", linewidths=matplotlib.rcParams["lines.linewidth"],
                    transform=ax.get_xaxis_transform(), gid=collected(kind, lane)),
                    autolim=False)
            else:
                ax.add_line(Line2D([m[2] for m in members], [m[3] for m in members],
                                   marker=marker, color=colour, markersize=size,
                                   linestyle="none", gid=collected(kind, lane)))


def numbered(counts, kind, lane):
    """The id of the next shape of a kind on a lane, counted from 1."""
    key = (kind, lane)
    counts[key] = counts.get(key, 0) + 1
    return f"{kind}-{lane}-{counts[key]}" if lane is not None else f"{kind}-{counts[key]}"


def collected(kind, lane):
    return f"{kind}-{lane}" if lane is not None else kind


def grouped(shapes):
    """The shapes of each kind and lane, with the first of them, in the order of their firsts."""
    groups = {}
    for shape in shapes:
        groups.setdefault(shape[1], []).append(shape)
    return [(members[0], members) for members in groups.values()]


def build_figure(timeline, title=None, collect=None):
    """The matplotlib figure of a timeline; its bars and marks one shape for each kind and lane
    when `collect`, or by default when there are more than SEPARATE_LIMIT of them."""
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch, Rectangle

    lanes = timeline.lanes()
    if len(lanes) > MAX_LANES:
        raise LogError(f"{len(lanes)} keys, a lane each: a picture holds at most {MAX_LANES}")
    rows = {lane: i for i, lane in enumerate(reversed(lanes))}
    events_row = len(lanes)
    span = max(timeline.end_ms, 1)
    figure = Figure(figsize=(min(20, max(8, 4 + span / 350)),
                             1.6 + LANE_INCHES * (len(lanes) + 1)))
    ax = figure.add_subplot()
    shapes = Shapes()

    for lane, row in [*rows.items(), ("events", events_row)]:
        ax.add_patch(Rectangle((0, row - 0.45), span, 0.9, facecolor="#f4f6f7", edgecolor="none",
                               gid=f"lane-{lane}", linewidth=0))
    for start, end in timeline.picker:
        shapes.bar("picker", None, start, end, events_row, 0.9, "#d7bde2")
    for start, end in timeline.tap_off:
        shapes.span("tap-off", start, end, "#aab7b8", 0.35)

    holds = {}
    for ms, lane, kind in timeline.fired:
        if kind == "hold":
            holds.setdefault(lane, []).append(ms)
    for times in holds.values():
        times.sort()
    for lane, lane_presses in timeline.presses.items():
        row = rows[lane]
        lane_holds = holds.get(lane, [])
        window_end = None
        for press in lane_presses:
            kinds = windows_for(lane, press, timeline)
            if "hold" in kinds:
                shapes.bar("hold-window", lane, press.start, press.start + HOLD_DELAY_MS,
                           row + 0.3, 0.12, WINDOW_COLOURS["hold"], alpha=0.45)
            # A press inside the last window completed the double, and one whose hold fired left
            # no tap behind: neither opens a window.
            completes = window_end is not None and press.start <= window_end
            first_hold = bisect_left(lane_holds, press.start)
            held = first_hold < len(lane_holds) and lane_holds[first_hold] <= press.end
            window_end = None
            if "double" in kinds and not completes and not held:
                window_end = press.end + DOUBLE_TAP_WINDOW_MS
                shapes.bar("double-window", lane, press.end, window_end, row - 0.3, 0.12,
                           WINDOW_COLOURS["double"], alpha=0.6)
            shapes.bar(f"press-{press.verdict}", lane, press.start, press.end, row, 0.4,
                       VERDICT_COLOURS[press.verdict])

    for ms, lane, kind in timeline.posts:
        shapes.mark(kind, lane, ms, rows[lane] + 0.3, "v" if kind == "post" else "D", "#17202a",
                    6)
    for ms, lane in timeline.returns:
        shapes.mark("return", lane, ms, rows[lane] - 0.3, "^", "#7d3c98", 6)
    for ms, lane, kind in timeline.fired:
        marker, colour, size = {"hold": ("*", "#d35400", 13), "give-back": ("X", "#1f618d", 9),
                                "expire": ("x", "#7f8c8d", 8)}[kind]
        shapes.mark(kind, lane, ms, rows[lane], marker, colour, size)

    for ms, text in timeline.events:
        shapes.mark(f"event-{visible(text.split()[0])}", None, ms, events_row, "o", "#1e8449", 7)
        ax.annotate(visible(text), (ms, events_row), xytext=(0, 9), textcoords="offset points",
                    ha="center", fontsize=8, **AS_WRITTEN)
    for ms, what in timeline.controls:
        shapes.mark(f"control-{visible(what)}", None, ms, events_row - 0.25, "|", "#566573", 9)
        ax.annotate(visible(what), (ms, events_row - 0.25), xytext=(0, -11), textcoords="offset points",
                    ha="center", fontsize=7, color="#566573", **AS_WRITTEN)
    for ms, count in timeline.lost:
        shapes.vline("lost", ms, "#e74c3c")
        ax.annotate(f"{count} lost", (ms, events_row), xytext=(3, -20),
                    textcoords="offset points", fontsize=7, color="#e74c3c")

    if collect is None:
        collect = len(shapes) > SEPARATE_LIMIT
    if collect:
        shapes.draw_collected(ax)
    else:
        shapes.draw_separately(ax)

    ax.set_xlim(-span * 0.01, span * 1.01)
    ax.set_ylim(-0.7, events_row + 0.9)
    ax.set_yticks([*rows.values(), events_row],
                  [*(lane_label(lane, timeline) for lane in rows), "event lines\ncontrol lines"],
                  **AS_WRITTEN)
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
        ax.set_title(visible(title), fontsize=10, **AS_WRITTEN)
    figure.tight_layout()
    return figure


def save(figure, path):
    """Writes the figure as SVG (text kept as text, stable ids) or PNG, by the path's suffix."""
    import matplotlib

    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "kivo-timeline"}):
        figure.savefig(path, dpi=DPI,
                       metadata={"Date": None} if Path(path).suffix.lower() == ".svg" else None)


def load_matplotlib():
    """Imports matplotlib for drawing off screen; an error says how to install it."""
    try:
        import matplotlib
    except ImportError as error:
        reason = (str(error).splitlines() or ["no reason given"])[0]
        raise SetupError(f"{sys.executable} cannot import matplotlib ({reason}): install it with "
                         f"'{sys.executable} -m pip install matplotlib' (on Debian: apt install "
                         "python3-matplotlib) or run this with a Python that has it") from None
    matplotlib.use("Agg")


class SetupError(Exception):
    """What the command cannot start without."""


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("log",
                        help="a decision trace (KIVO_TRACE) or an event log (KIVO_SIM_EVENTS)")
    parser.add_argument("-o", "--output", required=True, help="the picture: a .svg or .png path")
    parser.add_argument("--title", help="a title above the picture")
    args = parser.parse_args(argv)
    try:
        if Path(args.output).suffix.lower() not in (".svg", ".png"):
            raise SetupError(f"{args.output}: the output must end in .svg or .png")
        load_matplotlib()
        with open(args.log, encoding="utf-8", errors="replace") as log:
            timeline = parse(log)
        save(build_figure(timeline, args.title), args.output)
    except (OSError, SetupError) as error:
        print(f"timeline.py: {error}", file=sys.stderr)
        return 1
    except LogError as error:
        print(f"timeline.py: {args.log}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

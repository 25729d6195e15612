#!/usr/bin/env python3
"""scripts/timeline.py draws what a trace or an event log holds: lanes, presses, windows, marks.

Checked through the ids (gids) of what it draws and their places in data coordinates, not pixels.
"""

import io
import os
import re
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stderr
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, str(HERE.parent.parent / "scripts"))

import timeline  # noqa: E402

FIXTURES = HERE / "timeline"


def drawn(figure):
    """Every artist with an id, by id."""
    return {a.get_gid(): a for a in figure.findobj(lambda a: a.get_gid() is not None)}


def ids_like(artists, prefix):
    return sorted(gid for gid in artists if gid.startswith(prefix))


def span(artist):
    """The time range of a band."""
    return (artist.get_x(), artist.get_x() + artist.get_width())


def x_range(polygon):
    xs = polygon.get_xy()[:, 0]
    return (xs.min(), xs.max())


def y_range(polygon):
    ys = polygon.get_xy()[:, 1]
    return (ys.min(), ys.max())


def at(artist):
    """The time of a mark."""
    return artist.get_xdata()[0]


def figure_of(name):
    with open(FIXTURES / name, encoding="utf-8") as log:
        return timeline.build_figure(timeline.parse(log))


class TraceTimeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.figure = figure_of("trace.log")
        cls.artists = drawn(cls.figure)

    def test_one_lane_per_key_chords_first_and_one_for_the_event_lines(self):
        self.assertEqual(ids_like(self.artists, "lane-"),
                         ["lane-18", "lane-40", "lane-49", "lane-events", "lane-other"])
        rows = {gid: self.artists[gid].get_y() for gid in ids_like(self.artists, "lane-")}
        order = sorted(rows, key=rows.get, reverse=True)
        self.assertEqual(order, ["lane-events", "lane-40", "lane-49", "lane-18", "lane-other"])

    def test_each_press_is_a_bar_from_down_to_up_coloured_by_its_verdict(self):
        cases = [  # id, from, to, verdict
            ("press-swallow-40-1", 100, 150, "swallow"),
            ("press-swallow-40-2", 250, 300, "swallow"),
            ("press-swallow-40-3", 2000, 2050, "swallow"),
            ("press-pass-49-1", 1000, 1700, "pass"),
            ("press-pass-40-1", 1800, 1850, "pass"),
            ("press-swallow-18-1", 2600, 2640, "swallow"),
            ("press-pass-other-1", 2700, 2750, "pass"),
        ]
        self.assertEqual(ids_like(self.artists, "press-"), sorted(c[0] for c in cases))
        for gid, start, end, verdict in cases:
            with self.subTest(gid):
                self.assertEqual(span(self.artists[gid]), (start, end))
                self.assertEqual(self.artists[gid].get_facecolor()[:3],
                                 timeline_colour(timeline.VERDICT_COLOURS[verdict]))

    def test_windows_only_for_the_gestures_each_chord_has(self):
        # Control+K has a double only: a window after a release of Control+K that leaves a tap
        # waiting (not after the press that completed the double, nor after K alone), none
        # after a press; Space a hold only, behind a press that passed; the picker's digit none.
        self.assertEqual(
            [span(self.artists[g]) for g in ids_like(self.artists, "double-window-")],
            [(150, 490), (2050, 2390)])
        self.assertEqual(ids_like(self.artists, "hold-window-"), ["hold-window-49-1"])
        self.assertEqual(span(self.artists["hold-window-49-1"]), (1000, 1560))

    def test_marks_for_posts_their_return_holds_and_give_backs(self):
        cases = [  # id, time, lane row the same as
            ("hold-49-1", 1560, "lane-49"),
            ("give-back-40-1", 2390, "lane-40"),
            ("post-40-1", 2390, "lane-40"),
            ("post-40-2", 2390, "lane-40"),
            ("return-40-1", 2391, "lane-40"),
            ("return-40-2", 2391, "lane-40"),
        ]
        for gid, ms, lane in cases:
            with self.subTest(gid):
                self.assertEqual(at(self.artists[gid]), ms)
                lane_band = self.artists[lane]
                row = lane_band.get_y() + lane_band.get_height() / 2
                self.assertAlmostEqual(self.artists[gid].get_ydata()[0], row, delta=0.45)
        self.assertEqual(ids_like(self.artists, "tap-post-"), [])

    def test_event_and_control_lines_on_their_lane_with_the_picker_behind(self):
        events = {gid: at(self.artists[gid]) for gid in ids_like(self.artists, "event-")}
        self.assertEqual(events, {"event-ready-1": 0, "event-invoke-1": 250, "event-modes-1": 1560,
                                  "event-select-1": 2600, "event-cancel-1": 2700})
        self.assertEqual(ids_like(self.artists, "control-"),
                         ["control-picker:off-1", "control-picker:on-1", "control-quit-1"])
        self.assertEqual(span(self.artists["picker-1"]), (2500, 2800))
        self.assertEqual(ids_like(self.artists, "picker-"), ["picker-1"])
        texts = {t.get_text() for t in self.figure.axes[0].texts}
        self.assertTrue({"invoke", "modes", "select 1", "cancel"} <= texts)

    def test_the_tap_off_periods_span_every_lane(self):
        # Off from the system's disabling to the enabling, and from the stop to the end.
        periods = [self.artists[g] for g in ids_like(self.artists, "tap-off-")]
        self.assertEqual([x_range(p) for p in periods], [(2900, 2950), (3001, 3001)])
        for period in periods:
            self.assertEqual(y_range(period), (0, 1))  # in axes coordinates: every lane

    def test_svg_and_png_carry_what_was_drawn(self):
        with tempfile.TemporaryDirectory() as folder:
            svg = Path(folder) / "t.svg"
            png = Path(folder) / "t.png"
            timeline.save(self.figure, svg)
            timeline.save(self.figure, png)
            ids = set(re.findall(r'id="([^"]+)"', svg.read_text()))
            self.assertTrue({"lane-40", "press-swallow-40-1", "double-window-40-1",
                             "hold-window-49-1", "hold-49-1", "give-back-40-1", "return-40-1",
                             "event-invoke-1", "picker-1"} <= ids)
            self.assertIn(">invoke<", svg.read_text())
            self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")


def timeline_colour(hex_colour):
    from matplotlib.colors import to_rgb

    return to_rgb(hex_colour)


class EventLogTimeline(unittest.TestCase):
    def test_an_event_log_names_no_gestures_so_swallowed_presses_get_both_windows(self):
        artists = drawn(figure_of("events.log"))
        self.assertEqual(span(artists["hold-window-40-1"]), (12, 572))
        self.assertEqual(span(artists["double-window-40-1"]), (90, 430))
        # The key that passed, and what was posted at the tap for it.
        self.assertEqual(ids_like(artists, "double-window-"), ["double-window-40-1"])
        self.assertEqual(span(artists["press-pass-38-1"]), (200, 260))
        self.assertEqual([at(artists[g]) for g in ids_like(artists, "tap-post-40-")], [200, 200])
        self.assertEqual([x_range(artists[g]) for g in ids_like(artists, "tap-off-")],
                         [(1000, 1000)])
        self.assertEqual(ids_like(artists, "event-"), [])


class LongTrace(unittest.TestCase):
    """A long trace's bars and marks are drawn as one shape for each kind and lane."""

    def test_the_shapes_of_a_long_trace_hold_what_an_artist_each_would(self):
        for name in ("trace.log", "events.log"):
            with open(FIXTURES / name, encoding="utf-8") as log:
                parsed = timeline.parse(log)
            one_each = timeline.build_figure(parsed, collect=False)
            collected = timeline.build_figure(parsed, collect=True)
            kinds = [gid if gid.startswith("lane-") else re.sub(r"-\d+$", "", gid)
                     for gid in drawn_in_order(one_each)]
            kinds = list(dict.fromkeys(kinds))  # by first member: what covers what is kept
            with self.subTest(name):
                self.assertEqual(drawn_in_order(collected), kinds)
                artists = drawn(collected)
                members = drawn(one_each)
                for kind in kinds:
                    if kind.startswith("lane-"):
                        continue
                    expected = [s for gid in sorted(members, key=member_number)
                                if re.fullmatch(re.escape(kind) + r"-\d+", gid)
                                for s in shapes(members[gid])]
                    self.assertEqual(shapes(artists[kind]), expected, kind)

    def test_past_the_limit_a_trace_is_drawn_in_shapes(self):
        def presses(n):
            return [line for i in range(n)
                    for line in (f"{10 * i} pass keydown other", f"{10 * i + 5} pass keyup other")]

        limit = timeline.SEPARATE_LIMIT
        at_limit = drawn(timeline.build_figure(timeline.parse(presses(limit))))
        self.assertIn(f"press-pass-other-{limit}", at_limit)
        past = drawn(timeline.build_figure(timeline.parse(presses(limit + 1))))
        self.assertEqual(ids_like(past, "press-"), ["press-pass-other"])
        self.assertEqual(len(shapes(past["press-pass-other"])), limit + 1)


def drawn_in_order(figure):
    return [a.get_gid() for a in figure.axes[0].get_children() if a.get_gid() is not None]


def member_number(gid):
    return int(gid.rsplit("-", 1)[1]) if gid.rsplit("-", 1)[-1].isdigit() else 0


def shapes(artist):
    """What an artist draws, in its own coordinates, rounded: a box (x0, x1, y0, y1) for each bar
    and a point for each mark, each with its colour (and marker)."""
    from matplotlib.collections import LineCollection
    from matplotlib.colors import to_rgba
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    def box(corners):
        xs, ys = [c[0] for c in corners], [c[1] for c in corners]
        return tuple(round(float(v), 6) for v in (min(xs), max(xs), min(ys), max(ys)))

    if isinstance(artist, Patch):
        colour = tuple(artist.get_facecolor())
        outline = artist.get_path().transformed(artist.get_patch_transform())
        corners = outline.vertices
        size = 5 if len(corners) % 5 == 0 else len(corners)
        return [(box(corners[i:i + size]), colour) for i in range(0, len(corners), size)]
    if isinstance(artist, LineCollection):
        colour = tuple(artist.get_colors()[0])
        return [(box(segment), colour) for segment in artist.get_segments()]
    assert isinstance(artist, Line2D), artist
    colour = to_rgba(artist.get_color())
    if artist.get_linestyle() != "None":  # a moment across every lane
        return [(box(list(zip(artist.get_xdata(), artist.get_ydata()))), colour)]
    return [((float(x), float(y), artist.get_marker(), artist.get_markersize()), colour)
            for x, y in zip(artist.get_xdata(), artist.get_ydata())]


class Presses(unittest.TestCase):
    def test_a_key_up_ends_its_lane_presses_and_a_named_key_down_again_starts_none(self):
        cases = [  # lines, presses by lane
            # Unnamed keys rolled over: the trace does not say which went up first.
            (["0 pass keydown other", "10 pass keydown other", "20 pass keyup other",
              "30 pass keyup other", "40 pass keydown other"],
             {"other": [(0, 20), (10, 20), (40, 40)]}),
            # An unnamed key held until it repeats: its repeats carry no mark, and end with it.
            (["0 pass keydown other", "500 pass keydown other", "533 pass keydown other",
              "600 pass keyup other", "700 pass keydown other", "750 pass keyup other"],
             {"other": [(0, 600), (500, 600), (533, 600), (700, 750)]}),
            # A named key's key-down while it is down (a repeat whose mark was lost) starts
            # nothing; a key-up with nothing down ends nothing.
            (["40 pass keydown 40 flags=0x0", "45 pass keydown 40 flags=0x0",
              "50 pass keyup 40 flags=0x0", "60 pass keyup 40 flags=0x0"],
             {40: [(40, 50)]}),
        ]
        for lines, presses in cases:
            with self.subTest(lines[0]):
                parsed = timeline.parse(lines)
                self.assertEqual({lane: [(p.start, p.end) for p in lane_presses]
                                  for lane, lane_presses in parsed.presses.items()}, presses)


class BadInput(unittest.TestCase):
    def test_what_cannot_be_read_is_one_line_naming_the_file_and_the_line(self):
        long_time = "1" + "0" * 400
        many_digits = "7" * 5000
        cases = [  # the file, what is wrong with it
            ("", "no timed lines: nothing to draw"),
            ("# a comment\n\n", "no timed lines: nothing to draw"),
            ("0 enabled\nswallow keydown 40\n",
             "line 2: not '<ms> <happening>': 'swallow keydown 40'"),
            ("0 gesture invoke double 40\n",
             "line 1: a gesture without its flags: '0 gesture invoke double 40'"),
            ("0 gesture invoke double 40 flags=0xZZ\n",
             "line 1: flags='0xZZ' is not a hexadecimal number: "
             "'0 gesture invoke double 40 flags=0xZZ'"),
            ("5 pass keydown\n", "line 1: a key event without its key code: '5 pass keydown'"),
            ("5 hold K\n", "line 1: 'K' is not a key code: '5 hold K'"),
            ("5 event\n", "line 1: an event line without its name: '5 event'"),
            ("5 lost\n", "line 1: a lost line without its count: '5 lost'"),
            ("9007199254740993 enabled\n",
             "line 1: a time past 9007199254740992 ms: '9007199254740993 enabled'"),
            (f"{long_time} enabled\n",
             f"line 1: a time past 9007199254740992 ms: '{long_time[:60]}'"),
            (f"0 enabled\n{many_digits} enabled\n",
             f"line 2: a time past 9007199254740992 ms: '{many_digits[:60]}'"),
            ("".join(f"0 pass keydown {code}\n" for code in range(timeline.MAX_LANES + 1)),
             f"{timeline.MAX_LANES + 1} keys, a lane each: a picture holds at most "
             f"{timeline.MAX_LANES}"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "trace.log"
            output = Path(folder) / "t.svg"
            for text, message in cases:
                log.write_text(text)
                output.unlink(missing_ok=True)  # one mistake's picture must not fail the others
                errors = io.StringIO()
                with self.subTest(message), redirect_stderr(errors):
                    self.assertEqual(timeline.main([str(log), "-o", str(output)]), 1)
                    self.assertEqual(errors.getvalue(), f"timeline.py: {log}: {message}\n")
                    self.assertFalse(output.exists())

    def test_the_output_is_checked_first_and_a_missing_trace_named(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = Path(folder) / "none.log"
            for output, message in (
                    ("t.pdf", f"{Path(folder) / 't.pdf'}: the output must end in .svg or .png"),
                    ("t.svg", f"[Errno 2] No such file or directory: '{missing}'")):
                errors = io.StringIO()
                with self.subTest(output), redirect_stderr(errors):
                    self.assertEqual(timeline.main([str(missing), "-o",
                                                    str(Path(folder) / output)]), 1)
                    self.assertEqual(errors.getvalue(), f"timeline.py: {message}\n")
                    self.assertFalse((Path(folder) / output).exists())

    def test_without_matplotlib_it_says_how_to_install_it(self):
        # A matplotlib package that cannot be imported, ahead of the real one on the path.
        with tempfile.TemporaryDirectory() as folder:
            shadow = Path(folder) / "matplotlib"
            shadow.mkdir()
            (shadow / "__init__.py").write_text(
                "raise ModuleNotFoundError(\"No module named 'matplotlib'\", name='matplotlib')\n")
            output = Path(folder) / "t.svg"
            done = subprocess.run(
                [sys.executable, str(HERE.parent.parent / "scripts" / "timeline.py"),
                 str(FIXTURES / "trace.log"), "-o", str(output)],
                env={**os.environ, "PYTHONPATH": folder, "PYTHONDONTWRITEBYTECODE": "1"},
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual((done.returncode, done.stdout), (1, ""))
            self.assertEqual(
                done.stderr,
                f"timeline.py: {sys.executable} cannot import matplotlib (No module named "
                f"'matplotlib'): install it with '{sys.executable} -m pip install matplotlib' "
                "(on Debian: apt install python3-matplotlib) or run this with a Python that has "
                "it\n")
            self.assertFalse(output.exists())

    def test_text_from_the_trace_and_the_title_is_drawn_as_written(self):
        # Each would be mathematics, and not valid: matplotlib would fail on it while drawing.
        lines = ["0 gesture invoke $\\x$ 40 flags=0x40000", "0 event $\\nosymbol$ <&>",
                 "5 control $\\frac$", "10 swallow keydown 40 flags=0x40000"]
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "trace.log"
            log.write_text("\n".join(lines) + "\n")
            output = Path(folder) / "t.svg"
            errors = io.StringIO()
            with redirect_stderr(errors):
                status = timeline.main([str(log), "-o", str(output), "--title", "$\\alpha$ <b>"])
            self.assertEqual((status, errors.getvalue()), (0, ""))
            texts = re.findall(r"<text [^>]*>([^<]*)</text>", output.read_text())
            for text in ("$\\x$", "$\\nosymbol$ &lt;&amp;&gt;", "$\\frac$", "$\\alpha$ &lt;b&gt;"):
                self.assertIn(text, texts)

    def test_characters_xml_cannot_hold_are_drawn_as_escapes_and_the_svg_parses(self):
        import xml.etree.ElementTree as ElementTree

        lines = ["0 gesture invoke do\x1buble 40 flags=0x40000",
                 "0 event re\x01ady \x1b[1m\x7f\ufffe", "5 control pic\x00ker\x9b",
                 "10 swallow keydown 40 flags=0x40000"]
        # A lone surrogate comes only from the command line, which Python reads with
        # surrogateescape.
        title = "a\x01b\x7f\ufffe\udc80\nsecond line"
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "trace.log"
            log.write_text("\n".join(lines) + "\n", encoding="utf-8")
            output = Path(folder) / "t.svg"
            errors = io.StringIO()
            with redirect_stderr(errors):
                status = timeline.main([str(log), "-o", str(output), "--title", title])
            self.assertEqual((status, errors.getvalue()), (0, ""))
            svg = ElementTree.parse(output)
            texts = {t.text for t in svg.iter() if t.text}
            ids = {e.get("id") for e in svg.iter() if e.get("id")}
        for text in ("re\\x01ady \\x1b[1m\\x7f\\ufffe", "pic\\x00ker\\x9b",
                     "do\\x1buble", "a\\x01b\\x7f\\ufffe\\udc80"):
            self.assertIn(text, texts)
        self.assertIn("second line", texts)  # a line feed in a title still starts a line
        self.assertTrue({"event-re\\x01ady-1", "control-pic\\x00ker\\x9b-1"} <= ids)


if __name__ == "__main__":
    unittest.main()

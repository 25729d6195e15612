#!/usr/bin/env python3
"""scripts/timeline.py draws what a trace or an event log holds: lanes, presses, windows, marks.

Checked through the ids (gids) of what it draws and their places in data coordinates, not pixels.
"""

import io
import re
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


class BadInput(unittest.TestCase):
    def test_a_line_without_its_time_is_refused_with_its_number(self):
        for lines, where in ((["0 enabled", "swallow keydown 40"], "line 2"),
                             (["5 pass keydown"], "line 1"),
                             (["5 hold K"], "line 1")):
            with self.subTest(lines=lines), self.assertRaisesRegex(timeline.LogError, where):
                timeline.parse(lines)

    def test_the_command_says_what_is_wrong_and_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            for output, message in (("t.pdf", "must end in .svg or .png"),
                                    ("t.svg", "No such file")):
                log = FIXTURES / "trace.log" if output == "t.pdf" else Path(folder) / "none.log"
                errors = io.StringIO()
                with self.subTest(output), redirect_stderr(errors):
                    self.assertEqual(timeline.main([str(log), "-o", str(Path(folder) / output)]), 1)
                    self.assertIn(message, errors.getvalue())
                    self.assertFalse((Path(folder) / output).exists())


if __name__ == "__main__":
    unittest.main()

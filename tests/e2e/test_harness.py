#!/usr/bin/python3
"""The harness itself, against e2e_probe: a 300x200 window titled "Probe" whose button at
(100, 80, 100x40) retitles it "Clicked", then "Clicked 2" and so on. Options: --exit-code N,
--at X Y (window position), --message-on-click (a click also opens a message box)."""

import os
import struct
import tempfile
import time
import zlib

import harness
from harness import E2ETestCase, HarnessError

PROBE = "e2e_probe"
BUTTON = (150, 100)


def read_png(path):
    """(width, height, rows of RGB bytes) of a PNG written by the harness (8-bit RGB, filter 0)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        payload = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + payload) & 0xFFFFFFFF == crc, "bad CRC in %r" % kind
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", payload[:10])
            assert (depth, colour) == (8, 2)
        elif kind == b"IDAT":
            idat += payload
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    rows = [raw[r * stride + 1:(r + 1) * stride] for r in range(height)]
    assert all(raw[r * stride] == 0 for r in range(height))
    return width, height, rows


def colours(row):
    return {row[i:i + 3] for i in range(0, len(row), 3)}


class ProbeWindowTest(E2ETestCase):
    def test_window_is_found_by_exact_title_with_its_size(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        self.assertEqual(window.title, "Probe")
        self.assertEqual(window.size(), (300, 200))
        self.assertEqual(window.pid, app.pid)
        self.assertIsNone(self.screen.find("Prob"))
        self.assertOnlyWindows(["Probe"])
        window.close()
        self.assertExitStatus(app, 0)

    def test_click_on_the_button_changes_the_title(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        window.click(*BUTTON)
        window.wait_title("Clicked")
        self.assertOnlyWindows(["Clicked"])
        window.close()
        self.assertExitStatus(app, 0)

    def test_click_is_relative_to_a_window_away_from_the_origin(self):
        app = self.start(PROBE, "--at", "230", "170")
        window = app.wait_window("Probe")
        self.assertEqual(window.geometry(), (230, 170, 300, 200))
        window.click(*BUTTON)
        window.wait_title("Clicked")
        window.close()
        self.assertExitStatus(app, 0)

    def test_click_outside_the_button_changes_nothing(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        window.click(20, 20)
        # A click on the button afterwards proves the first one was delivered and ignored.
        window.click(*BUTTON)
        window.wait_title("Clicked")
        window.close()
        self.assertExitStatus(app, 0)

    def test_clicks_at_the_same_point_each_arrive(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        for expected in ("Clicked", "Clicked 2", "Clicked 3"):
            window.click(*BUTTON)
            window.wait_title(expected)
        window.close()
        self.assertExitStatus(app, 0)

    def test_key_press_reaches_the_focused_button(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        window.key("space")
        window.wait_title("Clicked")
        window.close()
        self.assertExitStatus(app, 0)

    def test_close_reports_the_programs_exit_status(self):
        for code in (0, 3, 255):
            with self.subTest(code=code):
                app = self.start(PROBE, "--exit-code", str(code))
                window = app.wait_window("Probe")
                window.close()
                self.assertExitStatus(app, code)
                self.assertEqual(self.screen.titles(), [])

    def test_message_box_is_listed_as_another_top_level_window(self):
        app = self.start(PROBE, "--message-on-click")
        window = app.wait_window("Probe")
        window.click(*BUTTON)
        box = app.wait_window("Probe message")
        self.assertOnlyWindows(["Clicked", "Probe message"])
        self.assertEqual(sorted(w.title for w in app.windows()), ["Clicked", "Probe message"])
        box.close()
        box.wait_unmapped()
        self.assertOnlyWindows(["Clicked"])
        window.close()
        self.assertExitStatus(app, 0)

    def test_screenshot_writes_the_screen_and_the_window(self):
        app = self.start(PROBE)
        window = app.wait_window("Probe")
        with tempfile.TemporaryDirectory() as tmp:
            screen_png = os.path.join(tmp, "screen.png")
            window_png = os.path.join(tmp, "window.png")
            root = self.screen.root.get_geometry()
            # Qt paints after the map; until then the window is one plain colour.
            for _ in range(200):
                window.screenshot(window_png)
                width, height, rows = read_png(window_png)
                if len(colours(rows[BUTTON[1]])) > 1:
                    break
                time.sleep(0.05)
            self.assertEqual((width, height), (300, 200))
            self.assertGreater(len(colours(rows[BUTTON[1]])), 1, "the button is not in the shot")
            self.screen.screenshot(screen_png)
            sw, sh, _ = read_png(screen_png)
            self.assertEqual((sw, sh), (root.width, root.height))
        window.close()
        self.assertExitStatus(app, 0)


class HarnessFailureTest(E2ETestCase):
    def test_program_that_ends_before_its_window_is_reported(self):
        app = self.start("/bin/sh", "-c", "echo started; exit 7")
        with self.assertRaises(HarnessError) as caught:
            app.wait_window("Probe", timeout=10)
        self.assertIn("exit status 7", str(caught.exception))
        self.assertIn("started", str(caught.exception))

    def test_missing_window_times_out_listing_what_is_shown(self):
        app = self.start(PROBE)
        app.wait_window("Probe")
        with self.assertRaises(HarnessError) as caught:
            app.wait_window("Nothing like this", timeout=0.5)
        self.assertIn("'Probe'", str(caught.exception))

    def test_program_that_is_not_built_is_named(self):
        with self.assertRaises(HarnessError) as caught:
            self.start("no_such_program")
        self.assertIn("no_such_program is not built", str(caught.exception))

    def test_describe_status(self):
        for status, text in ((0, "exit status 0"), (1, "exit status 1"), (-6, "killed by SIGABRT"),
                             (-9, "killed by SIGKILL"), (None, "still running")):
            with self.subTest(status=status):
                self.assertEqual(harness.describe_status(status), text)


class OwnDisplayTest(E2ETestCase):
    def test_private_xvfb_is_separate_and_stops(self):
        with harness.Session(own_display=True) as session:
            self.assertNotEqual(session.screen.name, self.screen.name)
            app = session.start([harness.program(PROBE)])
            window = app.wait_window("Probe")
            self.assertIsNone(self.screen.find("Probe"))
            window.close()
            self.assertEqual(app.wait(), 0)
            server = session.xvfb.process
        self.assertIsNotNone(server.poll())


if __name__ == "__main__":
    harness.main()

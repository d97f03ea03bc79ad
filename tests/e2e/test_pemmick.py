#!/usr/bin/python3
"""Pemmick as a user meets it: bound to libOstrabe.so at start-up, a 696x480 window "Form1"
whose button (248,152 75x25) puts the adder's answer into the label at 248,72."""

import glob
import os
import shutil
import tempfile
import time

import harness
from harness import E2ETestCase

PROGRAM = "Pemmick"
BUTTON_CENTRE = (248 + 75 // 2, 152 + 25 // 2)
# The label's stored box, widened so that any longer text it takes stays inside.
LABEL_AREA = (240, 66, 120, 26)
# The loader's own status for a program it refuses to start.
LOADER_REFUSED = 127


def grab(window, area):
    """Raw pixels of an (x, y, w, h) area of the window's client area."""
    wx, wy, _, _ = window.geometry()
    x, y, w, h = area
    return window.screen.root.get_image(wx + x, wy + y, w, h, 2, 0xFFFFFFFF).data  # 2: ZPixmap


def plain(pixels):
    return len({pixels[i:i + 3] for i in range(0, len(pixels), 4)}) <= 1


def wait_for(condition, what, timeout=harness.DEFAULT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise harness.HarnessError("timed out waiting for %s" % what)
        time.sleep(harness.POLL_INTERVAL)


class PemmickBoundTest(E2ETestCase):
    def test_click_shows_the_sum_and_closing_exits_0(self):
        app = self.start(PROGRAM)
        window = app.wait_window("Form1")
        self.assertEqual(window.size(), (696, 480))
        self.assertOnlyWindows(["Form1"])

        # Painting follows the map; the label's text is there once the area has more than one colour.
        wait_for(lambda: not plain(grab(window, LABEL_AREA)), "the label to be painted")
        before = grab(window, LABEL_AREA)

        window.click(*BUTTON_CENTRE)
        wait_for(lambda: grab(window, LABEL_AREA) != before, "the label to change after a click")
        time.sleep(0.3)  # the repaint may come in more than one pass
        after_first = grab(window, LABEL_AREA)
        self.assertFalse(plain(after_first), "the label shows no text after the click")

        # Each click asks the adder again and gets the same answer.
        window.click(*BUTTON_CENTRE)
        time.sleep(0.5)
        self.assertEqual(grab(window, LABEL_AREA), after_first)

        self.assertOnlyWindows(["Form1"])
        self.assertEqual(app.output().strip(), "")
        window.close()
        self.assertExitStatus(app, 0)


class PemmickRefusedTest(E2ETestCase):
    """A copy of the program in a folder of its own, with the platform library beside it and
    Ostrabe missing or replaced."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pemmick-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        shutil.copy2(harness.program(PROGRAM), self.folder)
        platform_libs = glob.glob(os.path.join(harness.bin_dir(), "libryvoplatform.so*"))
        self.assertTrue(platform_libs, "the platform library is not built")
        for lib in platform_libs:
            shutil.copyfile(lib, os.path.join(self.folder, os.path.basename(lib)))
        self.program = os.path.join(self.folder, PROGRAM)

    def assertRefused(self, app, names):
        status = app.wait()
        output = app.output()
        self.assertEqual(status, LOADER_REFUSED, "%s; output:\n%s" % (harness.describe_status(status), output))
        self.assertIn(names, output)
        self.assertNotIn("Form1", self.screen.titles())

    def test_without_the_library_the_loader_refuses_naming_it(self):
        app = self.start(self.program)
        self.assertRefused(app, "libOstrabe.so")

    def test_with_a_library_lacking_the_export_the_loader_refuses_naming_it(self):
        shutil.copyfile(harness.program("libadder_noexport.so"), os.path.join(self.folder, "libOstrabe.so"))
        app = self.start(self.program)
        self.assertRefused(app, "AddTwoNumsInKt")

    def test_the_copy_starts_once_ostrabe_is_beside_it(self):
        # Proves that the refusals above are about Ostrabe, not about the copied folder.
        shutil.copyfile(harness.program("libOstrabe.so"), os.path.join(self.folder, "libOstrabe.so"))
        app = self.start(self.program)
        window = app.wait_window("Form1")
        window.close()
        self.assertExitStatus(app, 0)


if __name__ == "__main__":
    harness.main()

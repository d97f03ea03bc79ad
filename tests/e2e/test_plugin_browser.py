#!/usr/bin/python3
"""The plugin browser as a user meets it: --help and --version without a window, exit status 2
and a message (never an abort) without a display, the sample plugins loaded at once with
--load, a folder whose first plugin throws: the walk goes on and the next file's plugin
shows its icon in the table, and a folder whose first plugin segfaults in RegisterPlugin: it is
vetted in a separate process first, so the browser stays up and the next file's icon shows;
closing the window while a plugin freezes its scanner ends the program with status 0. The
window's content follows its size; Stop ends a walk held up by a frozen plugin; the keyboard
reaches every control in reading order and each label's accelerator reaches its field."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from Xlib import X, XK
from Xlib.ext import xtest

import harness
from harness import E2ETestCase

TITLE = "Plugin Browser"
# The table's place in the window at its stored size, the Load button's middle, and the
# greeter sample's main colour.
TABLE = (184, 104, 620, 184)
LOAD = (60, 453)
GREETER_BLUE = bytes((47, 111, 214))
WHITE = bytes((255, 255, 255))


def fixture(name):
    return os.path.join(harness.bin_dir(), "fixtures", "plugins", name)


def greeter():
    return os.path.join(harness.bin_dir(), "plugins", "greeter.so")


def run_plain(args, env):
    """Runs the program to its end with exactly this environment; (status, stdout, stderr)."""
    done = subprocess.run([harness.program("plugin_browser"), *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
    return env


def count_colour(pixels, colour):
    return sum(1 for at in range(0, len(pixels), 3) if pixels[at:at + 3] == colour)


def resize(screen, window, width, height):
    """Moves the window to the top left and resizes it as a window manager would; waits until
    the program has drawn it."""
    window.xwindow.configure(x=0, y=0, width=width, height=height)
    screen.display.sync()
    deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
    while window.size() != (width, height) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)


def chord(screen, window, *names):
    """Holds the keys down in order, then lets them go: ("Alt_L", "f") is Alt+F."""
    screen.display.set_input_focus(window.xwindow, X.RevertToParent, X.CurrentTime)
    codes = [screen.display.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
    for code in codes:
        xtest.fake_input(screen.display, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(screen.display, X.KeyRelease, code)
    screen.display.sync()
    time.sleep(0.1)


def wait_for_colour(window, area, colour, least=200):
    """Polls an area of the window until at least `least` pixels have the colour; the count seen last."""
    deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
    while True:
        _, _, pixels = window.capture(*area)
        seen = count_colour(pixels, colour)
        if seen >= least or time.monotonic() > deadline:
            return seen
        time.sleep(0.1)


def scanners_of(pid):
    """The browser's child processes (its scanners)."""
    children = set()
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as listing:
                children.update(int(child) for child in listing.read().split())
        except OSError:
            pass
    return children


class CommandLineTest(unittest.TestCase):
    """Needs no display: the program ends before it would open one."""

    def test_help_and_version_print_and_exit_0(self):
        status, out, err = run_plain(["--help"], without_display())
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage: plugin_browser [--load] [FOLDER]\n"), out)
        status, out, err = run_plain(["--version"], without_display())
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^plugin_browser \d+\.\d+\.\d+\n$")

    def test_bad_usage_exits_2_before_anything_else(self):
        status, out, err = run_plain(["--frobnicate"], without_display())
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "plugin_browser: unknown option --frobnicate\nTry 'plugin_browser --help'.\n")

    def test_it_names_itself_as_it_was_started(self):
        # Installed, the program is ryvo-plugin-browser; its texts say so.
        folder = tempfile.mkdtemp(prefix="browser-name-")
        try:
            link = os.path.join(folder, "ryvo-plugin-browser")
            os.symlink(harness.program("plugin_browser"), link)
            for args, want_status, stream, want in [
                (["--help"], 0, "out", "Usage: ryvo-plugin-browser [--load] [FOLDER]\n"),
                (["a", "b"], 2, "err",
                 "ryvo-plugin-browser: only one FOLDER, please (also b)\nTry 'ryvo-plugin-browser --help'.\n"),
            ]:
                done = subprocess.run([link, *args], env=without_display(), stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, want_status, done.stderr)
                text = done.stdout if stream == "out" else done.stderr
                self.assertTrue(text.startswith(want), text)
        finally:
            shutil.rmtree(folder)

    def test_without_a_display_it_says_so_and_exits_2(self):
        cases = [
            ("nothing set", {}, "plugin_browser: no display: DISPLAY is not set\n"),
            ("a display nobody serves", {"DISPLAY": ":97"}, "plugin_browser: cannot open display :97\n"),
            ("xcb asked for by name", {"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":97"},
             "plugin_browser: cannot open display :97\n"),
        ]
        for name, extra, first_line in cases:
            with self.subTest(name):
                env = without_display()
                env.update(extra)
                status, out, err = run_plain([], env)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(first_line), err)
                self.assertNotIn("Aborted", err)


class PluginBrowserTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        # The verdicts the browser keeps go to a cache folder of the test's own.
        self.cache = tempfile.mkdtemp(prefix="browser-cache-")
        self.addCleanup(shutil.rmtree, self.cache, True)

    def browser(self, *args, env=None):
        return self.start("plugin_browser", *args, env={"XDG_CACHE_HOME": self.cache, **(env or {})})

    def folder_of(self, *files):
        """A fresh folder holding copies of (source, name) pairs."""
        folder = tempfile.mkdtemp(prefix="browser-")
        self.addCleanup(shutil.rmtree, folder, True)
        for source, name in files:
            shutil.copy(source, os.path.join(folder, name))
        return folder

    def assert_greeter_icon_shows(self, window):
        _, _, pixels = window.capture(*TABLE)
        self.assertGreater(count_colour(pixels, GREETER_BLUE), 200)

    def test_loads_the_samples_shows_its_icon_and_closing_exits_0(self):
        plugins = os.path.join(harness.bin_dir(), "plugins")
        app = self.browser("--load", plugins)
        window = app.wait_window(TITLE)
        self.assertEqual(window.size(), (816, 480))
        # Its own application icon, as a desktop sees it (test_window_icons.py says which).
        self.assertIn((48, 48), window.icon_sizes())
        # A failure box would be mapped right after the form; give it the chance.
        time.sleep(0.5)
        self.assertEqual([w.title for w in app.windows()], [TITLE])
        window.close()
        self.assertExitStatus(app, 0)
        self.assertEqual(self.screen.titles(), [])

    def test_a_plugin_that_throws_fails_its_row_and_the_walk_goes_on(self):
        folder = self.folder_of((fixture("libryvo_fixture_throws_name.so"), "a-throws.so"),
                                (greeter(), "b-greeter.so"))
        # The fixture logs its calls through a library in the bin folder.
        app = self.browser("--load", folder, env={"LD_LIBRARY_PATH": harness.bin_dir()})
        window = app.wait_window(TITLE)
        time.sleep(0.8)
        self.assertEqual([w.title for w in app.windows()], [TITLE], "no box for the failing file")
        # The file after the throwing one was loaded: its icon is in the table.
        self.assert_greeter_icon_shows(window)
        window.close()
        self.assertExitStatus(app, 0)

    def test_a_plugin_that_segfaults_is_vetted_out_and_the_browser_stays_up(self):
        folder = self.folder_of((fixture("libryvo_fixture_vet_segfault.so"), "a-segfault.so"),
                                (greeter(), "b-greeter.so"))
        app = self.browser("--load", folder)
        window = app.wait_window(TITLE)
        time.sleep(1.0)
        self.assertIsNone(app.process.poll(), "the browser is still running")
        self.assertEqual([w.title for w in app.windows()], [TITLE], "no box for the crashing file")
        self.assert_greeter_icon_shows(window)
        window.close()
        self.assertExitStatus(app, 0)

    def test_closing_the_window_while_a_plugin_hangs_in_vetting_exits_0(self):
        folder = self.folder_of((fixture("libryvo_fixture_vet_hang.so"), "a-hang.so"),
                                (greeter(), "b-greeter.so"))
        app = self.browser("--load", folder)
        window = app.wait_window(TITLE)
        # Long enough for the frozen plugin to hold its scanner, well short of the timeout.
        time.sleep(1.0)
        self.assertIsNone(app.process.poll(), "the browser is still running")
        window.close()
        self.assertExitStatus(app, 0)

    def test_the_table_grows_and_shrinks_with_the_window_and_the_buttons_keep_to_the_bottom(self):
        folder = self.folder_of((greeter(), "greeter.so"))
        for width, height in ((1240, 760), (600, 400)):
            with self.subTest(size=(width, height)):
                app = self.browser(folder)
                window = app.wait_window(TITLE)
                time.sleep(0.3)
                resize(self.screen, window, width, height)
                # The table's white reaches its new bottom right corner, above the detail pane.
                _, _, pixels = window.capture(width - 60, height - 230, 40, 20)
                self.assertEqual(count_colour(pixels, WHITE), 40 * 20)
                # Load is as far from the bottom as before: a click there loads the folder.
                window.click(LOAD[0], height - (480 - LOAD[1]))
                self.assertGreaterEqual(wait_for_colour(window, (184, 104, width - 196, 80), GREETER_BLUE), 200)
                # Never smaller than the form allows: the window manager is told the smallest size.
                hints = window.xwindow.get_wm_normal_hints()
                self.assertEqual((hints.min_width, hints.min_height), (560, 360))
                window.close()
                self.assertExitStatus(app, 0)

    def test_stop_ends_a_walk_held_up_by_a_frozen_plugin(self):
        folder = self.folder_of((fixture("libryvo_fixture_vet_hang.so"), "a-hang.so"),
                                (greeter(), "b-greeter.so"))
        app = self.browser("--load", folder)
        window = app.wait_window(TITLE)
        deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
        while not scanners_of(app.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(scanners_of(app.pid), "a scanner holds the frozen plugin")
        window.click(*LOAD)  # the button reads Stop while the walk runs
        # Far within the vetting timeout (10 s): the scanner is gone, and the greeter after the
        # frozen plugin was never loaded.
        deadline = time.monotonic() + 5.0
        while scanners_of(app.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(scanners_of(app.pid), set())
        time.sleep(0.3)
        _, _, pixels = window.capture(*TABLE)
        self.assertEqual(count_colour(pixels, GREETER_BLUE), 0)
        self.assertEqual([w.title for w in app.windows()], [TITLE], "no box for a stop the user asked for")
        window.close()
        self.assertExitStatus(app, 0)

    def test_the_keyboard_reaches_the_controls_in_reading_order(self):
        folder = self.folder_of((greeter(), "greeter.so"))
        app = self.browser()
        window = app.wait_window(TITLE)
        time.sleep(0.3)
        # Alt+F: the Folder label's accelerator puts the caret in the folder field.
        chord(self.screen, window, "Alt_L", "f")
        chord(self.screen, window, "Control_L", "a")
        subprocess.run(["xdotool", "type", "--delay", "5", folder], check=True,
                       env={**os.environ, "DISPLAY": self.screen.name})
        # Then Browse, the extension, the skip list, the table and the detail pane; Load is the sixth.
        for _ in range(6):
            window.key("Tab")
        window.key("space")
        self.assertGreaterEqual(wait_for_colour(window, TABLE, GREETER_BLUE), 200)
        window.close()
        self.assertExitStatus(app, 0)


if __name__ == "__main__":
    harness.main()

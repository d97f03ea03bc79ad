#!/usr/bin/python3
"""Black-box driver for our programs under X11.

Starts a program under the xcb platform on the display in DISPLAY (or on an Xvfb of its own
when none is set), finds its top-level windows by exact title, clicks, closes them the way a
window manager would (WM_DELETE_WINDOW), waits for the exit status and takes screenshots.

There is no window manager on these displays: a client's top-level window is a direct child
of the root window and its geometry is its outer size. `xdotool windowclose` must never be
used here: it destroys the window without a close event and the program hangs.

Used as a library by tests/e2e/test_*.py and as a command by scripts/run:
    harness.py run --exe PATH [--title T] [--click X,Y]... [--screenshot FILE] [-- ARGS...]
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror, protocol
from Xlib.ext import xtest

DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05


class HarnessError(Exception):
    pass


def describe_status(status):
    """The exit status as a person would read it."""
    if status is None:
        return "still running"
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "signal %d" % -status
        return "killed by %s" % name
    return "exit status %d" % status


class Xvfb:
    """A private X server; the display number is chosen by the server itself (-displayfd)."""

    def __init__(self, size="1280x1024x24"):
        read_fd, write_fd = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except FileNotFoundError:
            os.close(read_fd)
            os.close(write_fd)
            raise HarnessError("Xvfb is not installed (Debian package xvfb; scripts/setup installs it)")
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as reader:
            # The server writes the number followed by a newline once it accepts connections.
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.process.wait(timeout=10)
            err = self.process.stderr.read().decode(errors="replace").strip()
            raise HarnessError("Xvfb did not start: %s" % (err or describe_status(self.process.returncode)))
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stderr:
            self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Window:
    """A top-level X window of a program under test."""

    def __init__(self, screen, xwindow):
        self.screen = screen
        self.xwindow = xwindow

    @property
    def id(self):
        return self.xwindow.id

    @property
    def title(self):
        return self.screen.title_of(self.xwindow)

    @property
    def pid(self):
        """The process that owns the window (_NET_WM_PID, which Qt sets), or None."""
        try:
            prop = self.xwindow.get_full_property(self.screen.NET_WM_PID, Xatom.CARDINAL)
        except xerror.BadWindow:
            return None
        return int(prop.value[0]) if prop is not None and len(prop.value) else None

    def geometry(self):
        """(x, y, width, height) of the outer window in root coordinates."""
        geo = self.xwindow.get_geometry()
        origin = self.xwindow.translate_coords(self.screen.root, 0, 0)
        border = geo.border_width
        return (-origin.x - border, -origin.y - border,
                geo.width + 2 * border, geo.height + 2 * border)

    def size(self):
        """(width, height) of the outer window; with no window manager there is no frame around it."""
        return self.geometry()[2:]

    def position(self):
        return self.geometry()[:2]

    def is_mapped(self):
        try:
            return self.xwindow.get_attributes().map_state == X.IsViewable
        except xerror.BadWindow:
            return False

    def click(self, x, y, button=1):
        """Clicks at (x, y) relative to the window's top-left corner."""
        wx, wy, _, _ = self.geometry()
        self.screen.click_at(wx + x, wy + y, button)

    def key(self, name):
        """Gives the window the input focus and presses a key (keysym names: Return, space, Escape)."""
        self.screen.display.set_input_focus(self.xwindow, X.RevertToParent, X.CurrentTime)
        self.screen.press_key(name)

    def close(self):
        """Asks the program to close the window, as a window manager's close button does."""
        self.screen.send_delete(self.xwindow)

    def wait_title(self, title, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            current = self.title
            if current == title:
                return
            if time.monotonic() > deadline:
                raise HarnessError("window 0x%x: title stayed %r, expected %r" % (self.id, current, title))
            time.sleep(POLL_INTERVAL)

    def wait_unmapped(self, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.is_mapped():
            if time.monotonic() > deadline:
                raise HarnessError("window %r is still shown after %.0f s" % (self.title, timeout))
            time.sleep(POLL_INTERVAL)

    def screenshot(self, path):
        x, y, w, h = self.geometry()
        self.screen.screenshot(path, (x, y, w, h))

    def capture(self, x=0, y=0, width=None, height=None):
        """(width, height, RGB pixels) of an area of the window (default: all of it), as
        Screen.capture gives them."""
        wx, wy, ww, wh = self.geometry()
        width = ww - x if width is None else width
        height = wh - y if height is None else height
        return self.screen.capture((wx + x, wy + y, width, height))

    def icon_sizes(self):
        """(width, height) of each image in the window's _NET_WM_ICON, the icon a desktop shows."""
        try:
            prop = self.xwindow.get_full_property(self.screen.NET_WM_ICON, Xatom.CARDINAL)
        except xerror.BadWindow:
            return []
        values = list(prop.value) if prop is not None else []
        sizes = []
        at = 0
        while at + 2 <= len(values):
            width, height = int(values[at]), int(values[at + 1])
            sizes.append((width, height))
            at += 2 + width * height
        return sizes

    def icon_pixels(self, width, height):
        """The ARGB values (one int per pixel, rows from the top) of the width x height image
        in the window's _NET_WM_ICON, or None when it holds no image of that size."""
        try:
            prop = self.xwindow.get_full_property(self.screen.NET_WM_ICON, Xatom.CARDINAL)
        except xerror.BadWindow:
            return None
        values = list(prop.value) if prop is not None else []
        at = 0
        while at + 2 <= len(values):
            w, h = int(values[at]), int(values[at + 1])
            if (w, h) == (width, height):
                return [int(v) & 0xFFFFFFFF for v in values[at + 2:at + 2 + w * h]]
            at += 2 + w * h
        return None

    def __repr__(self):
        return "<Window 0x%x %r>" % (self.id, self.title)


class Screen:
    """A connection to one X display."""

    def __init__(self, display_name):
        self.name = display_name
        try:
            self.display = xdisplay.Display(display_name)
        except Exception as exc:  # python-xlib raises several unrelated types here
            raise HarnessError("cannot open display %s: %s" % (display_name, exc))
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom
        self.NET_WM_NAME = self.atom("_NET_WM_NAME")
        self.NET_WM_PID = self.atom("_NET_WM_PID")
        self.NET_WM_ICON = self.atom("_NET_WM_ICON")
        self.UTF8_STRING = self.atom("UTF8_STRING")
        self.WM_PROTOCOLS = self.atom("WM_PROTOCOLS")
        self.WM_DELETE_WINDOW = self.atom("WM_DELETE_WINDOW")

    def close(self):
        self.display.close()

    def title_of(self, xwindow):
        try:
            prop = xwindow.get_full_property(self.NET_WM_NAME, self.UTF8_STRING)
            if prop is not None and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = xwindow.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            return name or ""
        except xerror.BadWindow:
            return ""

    def windows(self):
        """All mapped top-level windows, in stacking order (bottom first)."""
        self.display.sync()
        shown = []
        for child in self.root.query_tree().children:
            try:
                if child.get_attributes().map_state == X.IsViewable:
                    shown.append(Window(self, child))
            except xerror.BadWindow:
                pass  # destroyed between the query and the look
        return shown

    def titles(self):
        return [w.title for w in self.windows()]

    def find(self, title):
        for window in self.windows():
            if window.title == title:
                return window
        return None

    def click_at(self, x, y, button=1):
        # XTest rather than `xdotool mousemove --sync`, which waits for a motion that never
        # comes when the pointer is already at the point.
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.display, X.ButtonPress, button)
        xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    def press_key(self, name):
        """Presses and releases one key, named as in X's keysym names (Return, space, Escape, a)."""
        keysym = XK.string_to_keysym(name)
        keycode = self.display.keysym_to_keycode(keysym) if keysym else 0
        if not keycode:
            raise HarnessError("no key named %r on this display" % name)
        xtest.fake_input(self.display, X.KeyPress, keycode)
        xtest.fake_input(self.display, X.KeyRelease, keycode)
        self.display.sync()

    def send_delete(self, xwindow):
        event = protocol.event.ClientMessage(
            window=xwindow, client_type=self.WM_PROTOCOLS,
            data=(32, [self.WM_DELETE_WINDOW, X.CurrentTime, 0, 0, 0]))
        xwindow.send_event(event, event_mask=X.NoEventMask)
        # Without the round trip the request may sit in our buffer and the program never sees it.
        self.display.sync()

    def screenshot(self, path, area=None):
        """Writes the screen (or an (x, y, w, h) area of it) as an RGB PNG."""
        w, h, rgb = self.capture(area)
        rows = bytearray()
        for row in range(h):
            rows += b"\0" + rgb[row * 3 * w: (row + 1) * 3 * w]
        write_png(path, w, h, bytes(rows))

    def capture(self, area=None):
        """(width, height, pixels) of the screen or an (x, y, w, h) area of it; pixels are
        R, G, B bytes, row after row."""
        geo = self.root.get_geometry()
        x, y, w, h = area if area else (0, 0, geo.width, geo.height)
        x, y = max(0, x), max(0, y)
        w, h = min(w, geo.width - x), min(h, geo.height - y)
        image = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        if image.depth not in (24, 32):
            raise HarnessError("screenshot: unsupported depth %d" % image.depth)
        data = image.data
        stride = len(data) // h
        # ZPixmap at depth 24 on little-endian servers is B, G, R, pad per pixel.
        pixels = bytearray()
        for row in range(h):
            line = data[row * stride: row * stride + 4 * w]
            rgb = bytearray(3 * w)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            pixels += rgb
        return w, h, bytes(pixels)


def write_png(path, width, height, filtered_rows):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    tmp = path + ".part"
    with open(tmp, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(filtered_rows, 6)))
        out.write(chunk(b"IEND", b""))
    os.replace(tmp, path)


class App:
    """A program under test, started on a Screen with the xcb platform."""

    def __init__(self, screen, argv, env=None, cwd=None):
        self.screen = screen
        self.argv = [str(a) for a in argv]
        if not os.path.exists(self.argv[0]):
            raise HarnessError("%s is not built" % self.argv[0])
        full_env = dict(os.environ)
        full_env.update(env or {})
        # In-process tests run offscreen; a black box gets a real X client.
        full_env["QT_QPA_PLATFORM"] = "xcb"
        full_env["DISPLAY"] = screen.name
        full_env.setdefault("DBUS_SESSION_BUS_ADDRESS", "disabled:")
        self._runtime_dir = None
        if not full_env.get("XDG_RUNTIME_DIR"):
            self._runtime_dir = tempfile.mkdtemp(prefix="ryvo-xdg-")
            os.chmod(self._runtime_dir, 0o700)
            full_env["XDG_RUNTIME_DIR"] = self._runtime_dir
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.argv, env=full_env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        self.status = None

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        """Everything the program wrote to stdout and stderr so far."""
        self._log.flush()
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def _check_running(self, waiting_for):
        status = self.process.poll()
        if status is not None:
            self.status = status
            raise HarnessError("%s ended (%s) while waiting for %s; its output:\n%s"
                               % (os.path.basename(self.argv[0]), describe_status(status), waiting_for,
                                  self.output()))

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT):
        """The mapped top-level window with exactly this title."""
        deadline = time.monotonic() + timeout
        while True:
            window = self.screen.find(title)
            if window is not None:
                return window
            self._check_running("a window titled %r" % title)
            if time.monotonic() > deadline:
                raise HarnessError("no window titled %r after %.0f s; shown: %r; output:\n%s"
                                   % (title, timeout, self.screen.titles(), self.output()))
            time.sleep(POLL_INTERVAL)

    def wait_any_window(self, timeout=DEFAULT_TIMEOUT):
        """The program's first mapped top-level window, whatever its title."""
        deadline = time.monotonic() + timeout
        while True:
            mine = self.windows()
            if mine:
                return mine[0]
            self._check_running("its first window")
            if time.monotonic() > deadline:
                raise HarnessError("no window of %s after %.0f s; output:\n%s"
                                   % (os.path.basename(self.argv[0]), timeout, self.output()))
            time.sleep(POLL_INTERVAL)

    def windows(self):
        """The mapped top-level windows that belong to this program."""
        return [w for w in self.screen.windows() if w.pid == self.pid]

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its status (negative: the signal that ended it)."""
        try:
            self.status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError("%s did not end within %.0f s and was killed; output:\n%s"
                               % (os.path.basename(self.argv[0]), timeout, self.output()))
        self._wait_windows_gone()
        return self.status

    def _wait_windows_gone(self, timeout=5.0):
        # The server destroys a client's windows only once it notices the closed connection,
        # which may come after our next request; a caller listing windows must not see them.
        deadline = time.monotonic() + timeout
        while self.windows() and time.monotonic() < deadline:
            time.sleep(POLL_INTERVAL)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            self._wait_windows_gone()
        self.status = self.process.returncode

    def cleanup(self):
        self.kill()
        self._log.close()
        if self._runtime_dir:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)


class Session:
    """A display to run programs on: the one in DISPLAY, or a private Xvfb when none is set."""

    def __init__(self, own_display=False):
        self.xvfb = None
        name = os.environ.get("DISPLAY")
        if own_display or not name:
            self.xvfb = Xvfb()
            name = self.xvfb.display
        self.screen = Screen(name)
        self.apps = []

    def start(self, argv, env=None, cwd=None):
        app = App(self.screen, argv, env=env, cwd=cwd)
        self.apps.append(app)
        return app

    def close(self):
        for app in self.apps:
            app.cleanup()
        self.apps = []
        self.screen.close()
        if self.xvfb:
            self.xvfb.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- for test scripts -------------------------------------------------------------------------

_BIN_DIR = os.environ.get("RYVO_BIN_DIR", "")


def bin_dir():
    if not _BIN_DIR:
        raise HarnessError("no --bin-dir given (the build's bin folder)")
    return _BIN_DIR


def program(name):
    return os.path.join(bin_dir(), name)


class E2ETestCase(unittest.TestCase):
    """One display for the whole test class; every program started is ended after its test."""

    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.screen = cls.session.screen

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def start(self, name_or_path, *args, env=None, cwd=None):
        path = name_or_path if os.path.isabs(name_or_path) else program(name_or_path)
        app = App(self.screen, [path, *args], env=env, cwd=cwd)
        self.addCleanup(app.cleanup)
        return app

    def assertOnlyWindows(self, titles):
        self.assertEqual(sorted(self.screen.titles()), sorted(titles))

    def assertExitStatus(self, app, expected=0, timeout=DEFAULT_TIMEOUT):
        status = app.wait(timeout)
        self.assertEqual(status, expected, "%s; output:\n%s" % (describe_status(status), app.output()))


def main():
    """unittest.main for scripts run as `python3 test_x.py --bin-dir DIR [unittest args]`."""
    global _BIN_DIR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--bin-dir")
    known, rest = parser.parse_known_args()
    if known.bin_dir:
        _BIN_DIR = os.path.abspath(known.bin_dir)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


# --- command line -----------------------------------------------------------------------------

def _point(text):
    try:
        x, y = (int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected X,Y, got %r" % text)
    return x, y


def cli(argv=None):
    parser = argparse.ArgumentParser(prog="harness.py", description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="start a program, optionally click and take a screenshot, close it")
    run.add_argument("--exe", required=True, help="program to start")
    run.add_argument("--title", default="", help="exact title of the window to wait for (default: its first window)")
    run.add_argument("--size", type=_point, metavar="W,H",
                     help="move the window to the top left and resize it to W by H first")
    run.add_argument("--click", type=_point, action="append", default=[], metavar="X,Y",
                     help="click at X,Y relative to the window (repeatable)")
    run.add_argument("--screenshot", metavar="FILE", help="write a PNG of the screen")
    run.add_argument("--window-only", action="store_true",
                     help="crop the screenshot to the program's windows")
    run.add_argument("--own-display", action="store_true", help="start a private Xvfb even if DISPLAY is set")
    run.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT)
    run.add_argument("args", nargs=argparse.REMAINDER, help="arguments for the program (after --)")
    opts = parser.parse_args(argv)

    args = opts.args[1:] if opts.args[:1] == ["--"] else opts.args
    try:
        with Session(own_display=opts.own_display) as session:
            app = session.start([opts.exe, *args])
            window = (app.wait_window(opts.title, opts.timeout) if opts.title
                      else app.wait_any_window(opts.timeout))
            x, y, w, h = window.geometry()
            print("window %r at %d,%d size %dx%d" % (window.title, x, y, w, h))
            # Painting follows the map asynchronously; give it a moment before any shot.
            time.sleep(0.5)
            if opts.size:
                window.xwindow.configure(x=0, y=0, width=opts.size[0], height=opts.size[1])
                session.screen.display.sync()
                time.sleep(0.5)
                print("resized to %dx%d" % window.size())
            for px, py in opts.click:
                window.click(px, py)
                time.sleep(0.3)
            if opts.click:
                print("after the clicks: %r" % [w.title for w in app.windows()])
            if opts.screenshot:
                area = None
                if opts.window_only:
                    boxes = [w.geometry() for w in app.windows()] or [window.geometry()]
                    left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
                    right = max(b[0] + b[2] for b in boxes)
                    bottom = max(b[1] + b[3] for b in boxes)
                    area = (left, top, right - left, bottom - top)
                session.screen.screenshot(opts.screenshot, area)
                print("screenshot written to %s" % opts.screenshot)
            others = [t for t in session.screen.titles() if t != window.title]
            if others:
                print("other windows shown: %r" % others)
            # A click may have retitled the window or opened another; close the program's own, topmost first.
            for shown in reversed(app.windows() or [window]):
                shown.close()
            status = app.wait(opts.timeout)
            output = app.output()
            if output.strip():
                sys.stdout.write(output if output.endswith("\n") else output + "\n")
            print("%s: %s" % (os.path.basename(opts.exe), describe_status(status)))
            return 0 if status == 0 else 1
    except HarnessError as exc:
        print("harness: %s" % exc, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(cli())

#!/usr/bin/python3
"""Each program shows its own window icon, the one beside its sources, and no two alike."""

import os
import struct
import tempfile
import shutil
import zlib

import harness
from harness import E2ETestCase

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))

# program, its window's title, its icon
PROGRAMS = [
    ("Halvorn", "Form1", "plugin_host/icons/ryvo-halvorn-48.png"),
    ("Pemmick", "Form1", "adder_client/icons/ryvo-pemmick-48.png"),
    ("mdi_host", "MDI Host", "examples/mdi_host/icons/ryvo-mdi-host-48.png"),
    ("plugin_browser", "Plugin Browser", "examples/plugin_browser/icons/ryvo-plugin-browser-48.png"),
]
PLATFORM_ICON = "platform/forms/resources/application.png"


def png_argb(path):
    """(width, height, ARGB values) of an 8-bit RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "%s: not 8-bit RGBA" % path
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(row)
        previous = row
    pixels = []
    for row in rows:
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels.append((a << 24) | (r << 16) | (g << 8) | b)
    return width, height, pixels


def close_enough(shown, expected):
    """The same image, but for rounding where Qt premultiplies partly transparent pixels."""
    for s, e in zip(shown, expected):
        if abs((s >> 24) - (e >> 24)) > 2:
            return False
        if e >> 24 == 0xFF and any(abs(((s >> k) & 0xFF) - ((e >> k) & 0xFF)) > 2 for k in (0, 8, 16)):
            return False
    return len(shown) == len(expected)


class WindowIconTest(E2ETestCase):
    def test_each_program_shows_its_own_icon(self):
        cache = tempfile.mkdtemp(prefix="icon-cache-")
        self.addCleanup(shutil.rmtree, cache, True)
        _, _, platform = png_argb(os.path.join(SOURCE_DIR, PLATFORM_ICON))
        seen = {}
        for name, title, icon in PROGRAMS:
            with self.subTest(program=name):
                width, height, expected = png_argb(os.path.join(SOURCE_DIR, icon))
                app = self.start(name, env={"XDG_CACHE_HOME": cache})
                window = app.wait_window(title)
                # The icon is set before the window is mapped.
                shown = window.icon_pixels(width, height)
                self.assertIsNotNone(shown, "%s has no %dx%d window icon" % (name, width, height))
                self.assertTrue(close_enough(shown, expected), "%s shows another icon than %s" % (name, icon))
                self.assertFalse(close_enough(shown, platform), "%s shows the platform's icon" % name)
                for other, pixels in seen.items():
                    self.assertFalse(close_enough(shown, pixels), "%s shows the icon of %s" % (name, other))
                seen[name] = shown
                window.close()
                self.assertExitStatus(app, 0)


if __name__ == "__main__":
    harness.main()

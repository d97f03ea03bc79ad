#!/usr/bin/python3
"""mdi_host as a user meets it: an MDI frame titled "MDI Host" that loads libTirrelm.so from its
own folder. Its File menu opens library children (Ctrl+N) and the library's dialog (Ctrl+D) and
unloads the library (Ctrl+U); Window > Close (Ctrl+F4) closes the active child. The frame's title
names the active child ("MDI Host - [MDI Child]"), which is how a black box sees the children:
they live inside the frame's window, not as windows of their own."""

import os
import shutil
import tempfile
import time

from Xlib import X, XK
from Xlib.ext import xtest

import harness
from harness import E2ETestCase, HarnessError

HOST = "mdi_host"
FRAME = "MDI Host"
WITH_CHILD = "MDI Host - [MDI Child]"
DIALOG = "SDI Form"


def wait_for(condition, what, timeout=harness.DEFAULT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("timed out waiting for %s" % what)
        time.sleep(harness.POLL_INTERVAL)


def chord(window, *names):
    """Gives the window the focus and presses keys together, e.g. chord(w, "Control_L", "n")."""
    display = window.screen.display
    # Away and back: with no window manager, a window that had the focus while a dialog was up
    # is active again only once it gains the focus anew.
    display.set_input_focus(X.NONE, X.RevertToParent, X.CurrentTime)
    display.sync()
    display.set_input_focus(window.xwindow, X.RevertToParent, X.CurrentTime)
    codes = []
    for name in names:
        code = display.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise HarnessError("no key named %r on this display" % name)
        codes.append(code)
    for code in codes:
        xtest.fake_input(display, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(display, X.KeyRelease, code)
    display.sync()


def ctrl(window, key):
    chord(window, "Control_L", key)


class MdiHostTest(E2ETestCase):
    def start_host(self, path=HOST):
        app = self.start(path)
        frame = app.wait_window(FRAME)
        # Keyboard shortcuts need the frame to be painted and to hold the focus.
        time.sleep(0.3)
        return app, frame

    def others(self, app, *known):
        ids = {w.id for w in known}
        return [w for w in app.windows() if w.id not in ids]

    def new_child_from_the_menu(self, app, frame):
        """File > New child with the mouse: the menu opens as a popup window of the program."""
        frame.click(18, 10)
        popup = wait_for(lambda: next(iter(self.others(app, frame)), None), "the File menu")
        popup.click(popup.size()[0] // 2, 12)
        popup.wait_unmapped()

    def test_two_new_child_clicks_open_two_children_inside_the_frame(self):
        app, frame = self.start_host()
        width, height = frame.size()
        self.new_child_from_the_menu(app, frame)
        frame.wait_title(WITH_CHILD)
        ctrl(frame, "n")
        # Both children live inside the frame: no other window appeared and the frame kept its size.
        time.sleep(0.5)
        self.assertEqual([w.title for w in app.windows()], [WITH_CHILD])
        self.assertEqual(frame.size(), (width, height))

        # Exactly two: closing the active one leaves another active, closing that leaves none.
        ctrl(frame, "F4")
        time.sleep(0.5)
        self.assertEqual(frame.title, WITH_CHILD)
        ctrl(frame, "F4")
        frame.wait_title(FRAME)
        frame.close()
        self.assertExitStatus(app, 0)

    def test_closing_the_frame_with_children_open_exits_0(self):
        app, frame = self.start_host()
        ctrl(frame, "n")
        frame.wait_title(WITH_CHILD)
        ctrl(frame, "n")
        time.sleep(0.3)
        frame.close()
        self.assertExitStatus(app, 0)
        self.assertEqual(app.output().strip(), "")

    def test_unloading_the_library_closes_its_children_and_a_new_child_loads_it_again(self):
        app, frame = self.start_host()
        ctrl(frame, "n")
        ctrl(frame, "n")
        frame.wait_title(WITH_CHILD)
        ctrl(frame, "u")
        frame.wait_title(FRAME)
        ctrl(frame, "n")
        frame.wait_title(WITH_CHILD)
        frame.close()
        self.assertExitStatus(app, 0)

    def test_the_dialog_is_modal_at_its_stored_size_and_returns_to_the_frame(self):
        app, frame = self.start_host()
        ctrl(frame, "d")
        dialog = app.wait_window(DIALOG)
        self.assertEqual(dialog.size(), (478, 218))
        # While it is up the frame takes no input: a new child does not open.
        ctrl(frame, "n")
        time.sleep(0.3)
        self.assertEqual(frame.title, FRAME)
        dialog.close()
        dialog.wait_unmapped()
        self.assertEqual([w.title for w in app.windows()], [FRAME])
        ctrl(frame, "n")
        frame.wait_title(WITH_CHILD)
        frame.close()
        self.assertExitStatus(app, 0)

    def test_the_dialog_belongs_to_the_frame_for_the_window_system_at_its_stored_place(self):
        app, frame = self.start_host()
        ctrl(frame, "d")
        dialog = app.wait_window(DIALOG)
        # What a window manager reads to keep it above the frame and off the taskbar.
        owner = dialog.xwindow.get_wm_transient_for()
        self.assertIsNotNone(owner, "WM_TRANSIENT_FOR is set")
        self.assertEqual(owner.id, frame.id)
        self.assertEqual(dialog.geometry(), (272, 190, 478, 218))
        dialog.close()
        dialog.wait_unmapped()
        frame.close()
        self.assertExitStatus(app, 0)

    def test_window_cascade_keeps_the_children_at_a_usable_size(self):
        app, frame = self.start_host()
        ctrl(frame, "n")
        frame.wait_title(WITH_CHILD)
        ctrl(frame, "n")
        time.sleep(0.3)
        width, height = frame.size()
        # The client area's backdrop, where no child ever reaches: the bottom-right corner.
        backdrop = pixel(frame, width - 4, height - 4)
        # Window > Cascade from the keyboard, as a user would pick it.
        chord(frame, "Alt_L", "w")
        popup = wait_for(lambda: next(iter(self.others(app, frame)), None), "the Window menu")
        self.screen.press_key("c")
        popup.wait_unmapped()
        time.sleep(0.3)
        # Children cut down to their title bars would leave the middle of the frame bare.
        for x, y in ((width // 2, height // 2), (width * 2 // 3, height * 2 // 3)):
            self.assertNotEqual(pixel(frame, x, y), backdrop, "at %d,%d" % (x, y))
        frame.close()
        self.assertExitStatus(app, 0)


def pixel(window, x, y):
    return window.capture(x, y, 1, 1)[2]


class MissingLibraryTest(E2ETestCase):
    """The program copied to a bin/ folder of its own, with the platform in the library folder
    beside it (lib/<multiarch>/, as the build tree lays it out), as installed."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mdi-host-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.folder = os.path.join(self.root, "bin")
        built_lib = os.path.join(harness.bin_dir(), os.pardir, "lib")
        below = [] if os.path.islink(built_lib) else os.listdir(built_lib)
        lib = os.path.join(self.root, "lib", *below)
        os.mkdir(self.folder)
        os.makedirs(lib)
        # Copied, not linked: the program looks for the library beside its real file.
        shutil.copy2(harness.program(HOST), self.folder)
        for name in os.listdir(harness.bin_dir()):
            if name.startswith("libryvoplatform.so"):
                os.symlink(os.path.join(harness.bin_dir(), name), os.path.join(lib, name))

    def message_for_new_child(self):
        app = self.start(os.path.join(self.folder, HOST))
        frame = app.wait_window(FRAME)
        time.sleep(0.3)
        ctrl(frame, "n")
        box = wait_for(lambda: next((w for w in app.windows() if w.id != frame.id), None), "a message box")
        self.assertEqual(box.title, FRAME)
        # The frame opened nothing; the box goes away with OK and the program goes on.
        self.assertEqual(frame.title, FRAME)
        box.key("Return")
        box.wait_unmapped()
        self.assertEqual([w.title for w in app.windows()], [FRAME])
        frame.close()
        self.assertExitStatus(app, 0)

    def test_no_library_beside_the_program_shows_a_message(self):
        self.message_for_new_child()

    def test_a_library_without_the_exports_shows_a_message(self):
        shutil.copy2(harness.program("libtirrelm_no_exports.so"), os.path.join(self.folder, "libTirrelm.so"))
        self.message_for_new_child()


if __name__ == "__main__":
    harness.main()

#!/usr/bin/python3
"""Halvorn as a user meets it: one empty 870x640 window "Form1", no message box, and a
normal end when the window is closed."""

import time

import harness
from harness import E2ETestCase


class HalvornTest(E2ETestCase):
    def test_window_alone_and_closing_exits_0(self):
        app = self.start("Halvorn")
        window = app.wait_window("Form1")
        self.assertEqual(window.size(), (870, 640))
        # Its own icon (test_window_icons.py says which) is what a desktop shows.
        self.assertIn((48, 48), window.icon_sizes())
        # A box raised during start-up would be mapped right after the form; give it the chance.
        time.sleep(0.5)
        self.assertOnlyWindows(["Form1"])
        self.assertEqual([w.title for w in app.windows()], ["Form1"])
        window.close()
        self.assertExitStatus(app, 0)
        self.assertEqual(self.screen.titles(), [])


if __name__ == "__main__":
    harness.main()

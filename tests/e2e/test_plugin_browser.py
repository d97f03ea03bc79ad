#!/usr/bin/python3
"""The plugin browser as a user meets it: it opens on the sample plugins beside it, loads them
at once with --load, shows no message box, and ends normally when its window is closed."""

import os
import time

import harness
from harness import E2ETestCase


class PluginBrowserTest(E2ETestCase):
    def test_loads_the_samples_and_closing_exits_0(self):
        plugins = os.path.join(harness.bin_dir(), "plugins")
        app = self.start("plugin_browser", "--load", plugins)
        window = app.wait_window("Plugin Browser")
        self.assertEqual(window.size(), (620, 450))
        # A failure box would be mapped right after the form; give it the chance.
        time.sleep(0.5)
        self.assertEqual([w.title for w in app.windows()], ["Plugin Browser"])
        window.close()
        self.assertExitStatus(app, 0)
        self.assertEqual(self.screen.titles(), [])


if __name__ == "__main__":
    harness.main()

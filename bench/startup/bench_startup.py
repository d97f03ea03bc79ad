#!/usr/bin/python3
"""Halvorn's start-up against a bare Qt window (startup_floor), under an Xvfb of its own.

    bench_startup [--rounds R]

Each round starts both programs in turn (the order alternating) and takes the wall time from
the start of the process to the moment its window titled Form1 is mapped, then closes it as a
window manager would. Prints medians with ranges and the median of the per-round ratios.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, "@PROJECT_SOURCE_DIR@/tests/e2e")
import harness  # noqa: E402

BIN = os.path.dirname(os.path.abspath(__file__))


def time_to_window(screen, exe):
    begin = time.monotonic()
    app = harness.App(screen, [exe])
    try:
        while True:
            window = screen.find("Form1")
            if window is not None and window.pid == app.pid:
                elapsed = time.monotonic() - begin
                break
            app._check_running("its window")
            if time.monotonic() - begin > harness.DEFAULT_TIMEOUT:
                raise harness.HarnessError("no window from %s" % exe)
            time.sleep(0.001)
        window.close()
        status = app.wait()
        if status != 0:
            raise harness.HarnessError("%s: %s" % (exe, harness.describe_status(status)))
        return elapsed
    finally:
        app.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=31)
    args = parser.parse_args()
    programs = {"Halvorn": os.path.join(BIN, "Halvorn"), "bare Qt window": os.path.join(BIN, "startup_floor")}
    times = {name: [] for name in programs}
    ratios = []
    with harness.Session(own_display=True) as session:
        for name, exe in programs.items():  # not counted: brings the libraries into the page cache
            time_to_window(session.screen, exe)
        for round_ in range(args.rounds):
            order = list(programs) if round_ % 2 == 0 else list(reversed(list(programs)))
            this = {}
            for name in order:
                this[name] = time_to_window(session.screen, programs[name])
                times[name].append(this[name])
            ratios.append(this["Halvorn"] / this["bare Qt window"])
    for name, values in times.items():
        print("%s: time to first window %.1f ms [%.1f-%.1f] (%d rounds)"
              % (name, statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000, len(values)))
    print("ratio Halvorn/bare Qt window time to first window: %.2f [%.2f-%.2f]"
          % (statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()

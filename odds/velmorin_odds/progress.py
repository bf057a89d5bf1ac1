"""A progress line on standard error for solves that take longer than a second.

The solver reports the states it has found so far (it cannot know how many
there will be), so one solve shows a counter; a grid of solves also shows a
bar of the settings done. Nothing is drawn during the first second, so short
runs print nothing at all.
"""
import sys
import time

WIDTH = 24


class Progress:
    def __init__(self, total=1, stream=None, enabled=None, delay=1.0, clock=time.monotonic):
        self.stream = sys.stderr if stream is None else stream
        if enabled is None:
            enabled = bool(getattr(self.stream, "isatty", lambda: False)())
        self.enabled, self.total, self.delay, self.clock = enabled, total, delay, clock
        self.started = clock()
        self.done = -1          # solves finished before the current one
        self.label = ""
        self.unit = "states"
        self.last = None        # (time, label) of the last line drawn
        self.drawn = 0          # length of the line on screen, 0 when none is

    def solving(self, label, unit="states"):
        """The next solve starts; returns the callback to hand to solve()."""
        self.label, self.unit = label, unit
        self.done += 1
        self.tick(0)
        return self.report

    def report(self, states, finished):
        self.tick(states)

    def tick(self, count):
        if not self.enabled:
            return
        now = self.clock()
        elapsed = now - self.started
        # At most ten lines a second, but each new solve at once.
        if elapsed < self.delay or (self.last and self.last[1] == self.label and now - self.last[0] < 0.1):
            return
        self.last = (now, self.label)
        line = f"{self.label}: {count:,} {self.unit}, {elapsed:.1f} s"
        if self.total > 1:
            filled = WIDTH * self.done // self.total
            line = f"[{'#' * filled}{'.' * (WIDTH - filled)}] {self.done}/{self.total}  " + line
        # Noted before the write: a Ctrl-C landing in between must still get the line cleared.
        width, self.drawn = self.drawn, max(self.drawn, len(line))
        self.stream.write("\r" + line.ljust(width))
        self.stream.flush()

    def close(self):
        """Clears the line, so what follows starts on a clean one."""
        if self.drawn:
            self.stream.write("\r" + " " * self.drawn + "\r")
            self.stream.flush()
            self.drawn = 0

"""Wheels and path selection shared by the simulation tests.

The module's native path runs only while its namespace is unchanged since
initialisation, and the tests that replace entries (here and in other files)
may leave the watch of the namespace lost for the rest of the process. So the
session paths are driven through the test hooks of the Velmorin library
itself (`_velmorin_native`): `armed_hooks()` checks that the namespace holds
the module's own functions again and restarts the module's namespace watch,
after which a session by path "auto" plays natively as the module would in a
fresh process, and reports which path played it.
"""
import math
import random
from fractions import Fraction

import Velmorin
from support.modules import native_hooks



NAN, INF = math.nan, math.inf
# (base_unit, initial_balance, goal, max_loss)
SESSION_CASES = [
    (1, 100, 10, 50), (2, 1000, 100, 500), (0.1, 100, 10, 50), (0.5, 100.0, 10.0, 50.0), (1, 100.004, 10, 50),
    (0.002, 0.3, 0.05, 0.03), (0.333, 100, 10, 50), (0.333, 10, 10, 4.99), (0.07, 33.33, 3.21, 12.34),
    (0.25, 20, 5, 10), (1, 100, 0, 50), (1, 100, -5, 50), (0.1, 100, 0.0, 50),
    (1, 100, 10, 14), (1, 100, 10, 15), (1, 100, 10, 16),          # first stake 15: below, at, above
    (0.1, 100, 10, 1.49), (0.1, 100, 10, 1.5), (0.1, 100, 10, 1.51),
    (-0.1, 100, 10, 50), (1, 100, 200, 1000), (0.01, 5, 0.5, 2.5), (0, 100, 10, 50), (0.0001, 100, 10, 50),
    (1, 2 ** 53, 10, 50), (1, 10 ** 20, 10, 50), (3, 2 ** 53 - 100, 30, 90),
    (0.1, NAN, 10, 50), (INF, 100, 10, 50), (-INF, 100, 10, 50), (0.1, 100, INF, 50),
    (Fraction(1, 10), 100, 10, 50), (0.1, Fraction(201, 2), 10, 50), (True, 100, 10, 50),
]


def random_sessions(n, seed):
    """Varied arguments of sessions that play, and odd wheel answers for some
    of their spins: (args, answers) pairs."""
    rng = random.Random(seed)

    def amount(low, high):
        value = rng.uniform(low, high)
        form = rng.randrange(4)
        return [round(value), value, round(value, 2), round(value, 3)][form]

    out = []
    for _ in range(n):
        base_unit = rng.choice([1, 2, 5, 0.1, 0.2, 0.5, 0.333, 0.01, 0.002, rng.uniform(0.001, 5)])
        scale = base_unit
        args = (base_unit, amount(0, 5000 * scale), amount(2 * scale, 60 * scale), amount(30 * scale, 400 * scale))
        answers = {rng.randrange(12): rng.choice([7.0, True, False, 36.0, 0.5, None]) for _ in range(rng.randrange(3))}
        out.append((args, answers))
    return out


class Wheel:
    """A reproducible stand-in for Percentages.spin_wheel that counts its
    calls. `answers` maps a call's index to what that call returns instead of
    a draw, or to an exception it raises; `draw` makes the other answers."""

    def __init__(self, seed=0, answers=None, draw=None):
        self.rng = random.Random(seed)
        self.answers = dict(answers or {})
        self.draw = draw or (lambda rng: rng.randrange(37))
        self.calls = 0

    def spin_wheel(self):
        index = self.calls
        self.calls += 1
        if index in self.answers:
            answer = self.answers[index]
            if isinstance(answer, BaseException):
                raise answer
            return answer
        return self.draw(self.rng)


class Script(Wheel):
    """The numbers given, in order, then a failure: a session that spins
    more often than the script says is a fault of the test's reading."""

    def __init__(self, numbers):
        super().__init__(answers=dict(enumerate(numbers)), draw=self._past_the_end)

    @staticmethod
    def _past_the_end(rng):
        raise AssertionError("the session spun more often than scripted")


def install(monkeypatch, wheel):
    """Makes `wheel` the host's spin_wheel (an attribute of the host module,
    so the module namespace itself stays untouched)."""
    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", wheel.spin_wheel)
    return wheel


def armed_hooks():
    hooks = native_hooks()
    for name, kind in hooks.reached_names():
        if kind in ("session", "estimate"):
            fn = getattr(Velmorin, name)
            assert type(fn) is type(len) and fn.__self__ is Velmorin and fn.__name__ == name, name
    hooks.arm(Velmorin)
    return hooks

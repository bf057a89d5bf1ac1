"""Repeated sessions, estimates and searches keep memory flat, by every path
of a session (native, handed over mid-session, generic) and on errors."""
import itertools
import random

import pytest

import Velmorin
from sim_support import armed_hooks
from test_leaks_model import growth as traced_growth, raises

ALLOWED_GROWTH = 64 * 1024  # bytes; a leaked float per session would be far more


def growth(call, n):
    return traced_growth(call, n, warm=max(1, n // 10))


def c_level_wheel(odd=None):
    """A wheel written in C: the __next__ of a cycle over drawn numbers, with
    `odd` put in at every 50th spin."""
    rng = random.Random(5)
    numbers = [rng.randrange(37) for _ in range(10007)]
    if odd is not None:
        numbers[::50] = [odd] * len(numbers[::50])
    wheel = itertools.cycle(numbers)
    for _ in numbers:  # the cycle keeps a copy of what it saw on its first round
        next(wheel)
    return wheel.__next__


class Broken(Exception):
    pass


def broken_wheel():
    state = {"n": 0}

    def spin_wheel():
        state["n"] += 1
        if state["n"] % 5 == 0:
            raise Broken("stuck")
        return state["n"] % 37
    return spin_wheel


def session(path, *args):
    hooks = armed_hooks()
    return lambda: hooks.session(Velmorin, *args, path)


CASES = {
    "simulator": (None, lambda: (lambda: Velmorin.Velmorin_Simulator(0.5, 100, 10, 50)), 20000),
    "native": (None, lambda: session("auto", 0.5, 100.0, 10, 50), 20000),
    "handed over": (True, lambda: session("auto", 0.5, 100.0, 10, 50), 20000),
    "generic": (None, lambda: session("generic", 0.5, 100.0, 10, 50), 5000),
    "mend": (None, lambda: (lambda: Velmorin.Velmorin_Simulator(0, 100, 10, 50)), 20000),
    "estimate": (None, lambda: (lambda: Velmorin.Velmorin_Percentage(1, 100, 5, 30, "user", True)), 20),
    "search": (None, lambda: (lambda: Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", 100, 2, 50, "u")), 5),
    "wheel error": ("broken", lambda: raises(lambda: Velmorin.Velmorin_Simulator(0.5, 100, 10, 50), Broken), 5000),
    "argument error": (None, lambda: raises(lambda: Velmorin.Velmorin_Simulator(1, "100", 10, 50), TypeError),
                       20000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_simulation_keeps_memory_flat(monkeypatch, capsys, name):
    odd, make, n = CASES[name]
    wheel = broken_wheel() if odd == "broken" else c_level_wheel(odd)
    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", wheel)
    monkeypatch.setattr(Velmorin.Tavrinox, "get_base_units", lambda *a: [0.5, 1, 5])
    assert growth(make(), n) < ALLOWED_GROWTH

"""Simulated sessions, estimates and base-unit searches keep memory flat and
leave the reference counts of their arguments as they were.

In this process, repeated sessions by every path of a session (native,
handed over mid-session, generic, through the test hooks), estimates,
searches and failing calls. Then each measure once more in a child
interpreter: one whose module namespace is as initialisation left it (so the
simulator may take its fast path), and one in which an entry of the namespace
has been set again (which sends every session down the generic path). An
estimate plays 10000 sessions, so one leaked object per session shows within
a single repetition."""
import itertools
import json
import random
import textwrap

import pytest

import Velmorin
from support.sim_support import armed_hooks
from support.child import run_python
from support.leaks import ALLOWED_GROWTH, assert_flat, raises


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


# Objects of their own, handed to every call: their counts are the calls' alone.
HALF, ONE, TWO, FIVE, TEN, THIRTY, FIFTY, HUNDRED = (float(v) for v in ("0.5", "1", "2", "5", "10", "30", "50", "100"))
USER = "".join(["us", "er"])
WATCHED = [HALF, ONE, TWO, FIVE, TEN, THIRTY, FIFTY, HUNDRED, USER]

CASES = {
    "simulator": (None, lambda: (lambda: Velmorin.Velmorin_Simulator(HALF, HUNDRED, TEN, FIFTY)), 20000),
    "native": (None, lambda: session("auto", HALF, HUNDRED, TEN, FIFTY), 20000),
    "handed over": (True, lambda: session("auto", HALF, HUNDRED, TEN, FIFTY), 20000),
    "generic": (None, lambda: session("generic", HALF, HUNDRED, TEN, FIFTY), 5000),
    "mend": (None, lambda: (lambda: Velmorin.Velmorin_Simulator(0, HUNDRED, TEN, FIFTY)), 20000),
    "estimate": (None, lambda: (lambda: Velmorin.Velmorin_Percentage(ONE, HUNDRED, FIVE, THIRTY, USER, True)), 20),
    "search": (None, lambda: (lambda: Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", HUNDRED, TWO, FIFTY, USER)),
               5),
    "wheel error": ("broken", lambda: raises(lambda: Velmorin.Velmorin_Simulator(HALF, HUNDRED, TEN, FIFTY), Broken),
                    5000),
    "argument error": (None, lambda: raises(lambda: Velmorin.Velmorin_Simulator(ONE, "100", TEN, FIFTY), TypeError),
                       20000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_every_path_keeps_memory_flat(monkeypatch, capsys, name):
    odd, make, n = CASES[name]
    wheel = broken_wheel() if odd == "broken" else c_level_wheel(odd)
    monkeypatch.setattr(Velmorin.Percentages, "spin_wheel", wheel)
    monkeypatch.setattr(Velmorin.Tavrinox, "get_base_units", lambda *a: [HALF, 1, 5])
    assert_flat(make(), max(1, n // 3), WATCHED, warm=max(1, n // 10))


CHILD = """
    import json, sys, types
    import Percentages, Tavrinox, Velmorin
    from support.leaks import ALLOWED_GROWTH, growth
    if {generic}:
        # Another wheel module, around the same wheel: no session plays natively.
        Velmorin.Percentages = types.SimpleNamespace(spin_wheel=Percentages.spin_wheel)
    Percentages.seed(7)
    units = [float("0.5"), float("1.5")]
    Tavrinox.get_base_units = lambda casino, table, currency: units
    # Fresh objects, so that their counts are the calls' alone.
    base_unit, balance, goal, max_loss = float("1.0"), float("100.0"), float("5.0"), float("50.0")
    name = "".join(["play", "er"])
    watched = [base_unit, balance, goal, max_loss, name, units] + units
    calls = {{
        "simulator": (lambda: Velmorin.Velmorin_Simulator(base_unit, balance, goal, max_loss), 2000),
        "simulator by name": (lambda: Velmorin.Velmorin_Simulator(base_unit=base_unit, initial_balance=balance,
                                                                  goal=goal, max_loss=max_loss), 2000),
        "simulator, no spin": (lambda: Velmorin.Velmorin_Simulator(base_unit, balance, 0, max_loss), 2000),
        "estimate": (lambda: Velmorin.Velmorin_Percentage(base_unit, balance, goal, max_loss, name, True), 1),
        "search": (lambda: Velmorin.Velmorin_Optimal_Base_Unit("c", "t", "EUR", balance, goal, max_loss, name), 1),
    }}
    report = {{}}
    import builtins, gc
    builtins.print = lambda *args: None  # the search's wait line
    for label, (call, repeats) in calls.items():
        call()
        gc.collect()
        before = [sys.getrefcount(o) for o in watched]
        grown = growth(call, repeats, warm=2)
        gc.collect()
        report[label] = (grown, [sys.getrefcount(o) for o in watched] == before)
    sys.stdout.write(json.dumps(report))
"""


@pytest.mark.parametrize("path", ["fast path allowed", "generic path"])
def test_a_fresh_process_keeps_memory_flat(path):
    code = textwrap.dedent(CHILD.format(generic=path == "generic path"))
    proc = run_python(code, timeout=900)
    assert proc.returncode == 0, proc.stderr
    report = json.loads(proc.stdout)
    assert set(report) == {"simulator", "simulator by name", "simulator, no spin", "estimate", "search"}
    for label, (grown, counts_kept) in report.items():
        assert grown < ALLOWED_GROWTH, f"{label}: {grown} bytes more"
        assert counts_kept, f"{label}: references gained or lost by the arguments"

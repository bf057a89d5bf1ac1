"""Simulated sessions, estimates and base-unit searches keep memory flat and
leave the reference counts of their arguments as they were.

Each measure runs in a child interpreter: one whose module namespace is as
initialisation left it (so the simulator may take its fast path), and one in
which an entry of the namespace has been set again (which sends every session
down the generic path). An estimate plays 10000 sessions, so one leaked
object per session shows within a single repetition."""
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import subprocess_env

CHILD = """
    import json, sys, types
    import Percentages, Tavrinox, Velmorin
    from test_leaks_live import ALLOWED_GROWTH, growth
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
def test_simulation_keeps_memory_flat(path):
    code = textwrap.dedent(CHILD.format(generic=path == "generic path"))
    proc = subprocess.run([sys.executable, "-c", code], env=subprocess_env(), capture_output=True, text=True,
                          timeout=900)
    assert proc.returncode == 0, proc.stderr
    from test_leaks_live import ALLOWED_GROWTH
    report = json.loads(proc.stdout)
    assert set(report) == {"simulator", "simulator by name", "simulator, no spin", "estimate", "search"}
    for label, (grown, counts_kept) in report.items():
        assert grown < ALLOWED_GROWTH, f"{label}: {grown} bytes more"
        assert counts_kept, f"{label}: references gained or lost by the arguments"

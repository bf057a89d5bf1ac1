"""The names the simulation paths reach by name are the ones the library
declares (and watches): every namespace entry is replaced by a recording
delegate, then generic sessions, an estimate and a search are played."""
import builtins
import types

import pytest

import oracle_sim
import Velmorin
from support.sim_support import Wheel
from support.modules import native_hooks


class RecordingModule:
    """Stands for a module of the namespace: notes its name at every
    attribute taken from it."""

    def __init__(self, name, module, reached):
        self._name, self._module, self._reached = name, module, reached

    def __getattr__(self, attr):
        self._reached.add(self._name)
        return getattr(self._module, attr)


def recording(name, fn, reached):
    def delegate(*args, **kwargs):
        reached.add(name)
        return fn(*args, **kwargs)
    return delegate


@pytest.fixture
def recorded(monkeypatch, capsys):
    """The set of names reached, filled while every entry of the namespace
    (and print, which the namespace lacks) is a recording delegate; the
    module's own entry points are kept aside to be called directly."""
    reached = set()
    own = {}
    wheel = Wheel(5)
    host = types.SimpleNamespace(spin_wheel=wheel.spin_wheel, get_base_units=lambda casino, table, currency: [1, 2])
    for name, value in list(vars(Velmorin).items()):
        if name.startswith("__"):
            continue
        if isinstance(value, types.BuiltinFunctionType) and value.__self__ is Velmorin:
            own[name] = value
            monkeypatch.setattr(Velmorin, name, recording(name, value, reached))
        elif isinstance(value, (types.ModuleType, type)) or callable(value):
            target = host if name in ("Percentages", "Tavrinox") else value
            monkeypatch.setattr(Velmorin, name, RecordingModule(name, target, reached))
    monkeypatch.setattr(Velmorin, "print", recording("print", builtins.print, reached), raising=False)
    return reached, own


def declared(*kinds):
    return {name for name, kind in native_hooks().reached_names() if kind in kinds}


def test_sessions_an_estimate_and_a_search_reach_exactly_the_declared_names(recorded):
    hooks = native_hooks()
    reached, own = recorded
    for args in [(1, 100, 10, 50), (0.1, 100, 10, 50), (2, 1000, 100, 500)]:
        hooks.session(Velmorin, *args, "generic")
    assert reached == declared("wheel", "session")
    assert own["Velmorin_Percentage"](1, 100, 16, 50, "user", False) > 0
    assert reached == declared("wheel", "session", "estimate", "output")
    own["Velmorin_Optimal_Base_Unit"]("casino", "table", "EUR", 100, 16, 50, "user")
    assert reached == declared("wheel", "session", "estimate", "output", "search")
    assert reached == {name for name, _ in hooks.reached_names()}


def test_the_reference_knows_the_same_betting_functions():
    assert set(oracle_sim.BETTING_FUNCTIONS) == declared("session")

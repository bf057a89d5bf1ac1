"""The names the simulation paths reach by name, found by playing them with
every namespace entry replaced by a recording delegate: they are the ones the
library declares, the native path gives way as soon as any of those a session
reaches is replaced, and the reference knows the betting functions among them."""
import builtins
import types

import pytest

import oracle_sim
import Velmorin
from support.sim_support import Wheel, armed_hooks, install
from support.modules import native_hooks


SESSIONS = [(1, 100, 10, 50), (0.1, 100, 10, 50), (2, 1000, 100, 500)]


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
    for args in SESSIONS:
        hooks.session(Velmorin, *args, "generic")
    assert reached == declared("wheel", "session")
    assert own["Velmorin_Percentage"](1, 100, 16, 50, "user", False) > 0
    assert reached == declared("wheel", "session", "estimate", "output")
    own["Velmorin_Optimal_Base_Unit"]("casino", "table", "EUR", 100, 16, 50, "user")
    assert reached == declared("wheel", "session", "estimate", "output", "search")
    assert reached == {name for name, _ in hooks.reached_names()}


def reached_by_generic_sessions():
    """The names generic sessions reach, recorded as in `recorded` and with
    every entry put back afterwards."""
    with pytest.MonkeyPatch.context() as patch:
        reached = set()
        for name, value in list(vars(Velmorin).items()):
            if name.startswith("__"):
                continue
            if isinstance(value, types.BuiltinFunctionType) and value.__self__ is Velmorin:
                patch.setattr(Velmorin, name, recording(name, value, reached))
            elif isinstance(value, (types.ModuleType, type)) or callable(value):
                patch.setattr(Velmorin, name, RecordingModule(name, value, reached))
        install(patch, Wheel(5))
        for args in SESSIONS:
            native_hooks().session(Velmorin, *args, "generic")
    return reached


def stand_in(name):
    """Another object that does what the namespace entry `name` does."""
    value = getattr(Velmorin, name)
    if isinstance(value, types.ModuleType):
        return RecordingModule(name, value, set())
    return recording(name, value, set())


def test_every_name_a_session_reaches_takes_the_native_path_off_when_replaced(monkeypatch):
    """A session's name that the native path did not follow would keep it
    playing the published rules after the namespace changed."""
    reached = reached_by_generic_sessions()
    assert reached  # the sessions above reach the wheel and the betting functions
    kept_native = []
    for name in sorted(reached):
        hooks = armed_hooks()
        with pytest.MonkeyPatch.context() as patch:
            install(patch, Wheel(3))
            assert hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1] == "native", name
            patch.setattr(Velmorin, name, stand_in(name))
            if hooks.session(Velmorin, 1, 100, 10, 50, "auto")[1] == "native":
                kept_native.append(name)
    assert kept_native == []


def test_the_reference_knows_every_betting_function_a_session_reaches():
    """The reference decides on the rules' own returns only while all the
    betting functions it knows are the module's own: one it does not know
    could be replaced without its noticing."""
    assert reached_by_generic_sessions() - {"Percentages"} == set(oracle_sim.BETTING_FUNCTIONS)

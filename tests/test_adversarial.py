"""Adversarial arguments for every published function and the installer's
operations: hypothesis draws values from a wide pool (integers of any size,
floats with NaN, infinities and -0.0, bools, None, text, bytes, containers,
and objects whose operators raise or answer with odd types) and stand-in host
modules whose functions raise or answer in the wrong shape.

Each call must return a value or raise an ordinary Python exception with the
traceback entries of the functions it passed through, never crash and never
return with an exception left set (the runtime turns that into SystemError).
Where a transcription exists (the betting model and settings reader, the
live run, the installer's operations) the call must also agree with it: the
same value and type, or the same exception and message, the same traceback
entries of published functions, and the same operator calls on the objects,
in the same order.

The whole file runs once more in a child interpreter in development mode
(`-X dev`), whose debug hooks on the allocators catch misuse of memory the
runtime hands out.
"""
import collections
import datetime
import io
import json
import math
import os
import subprocess
import sys
import tempfile
import traceback
import types
from pathlib import Path

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import installer_oracle
import oracle
import oracle_sim
import Velmorin
from support.child import subprocess_env
from support.platform import masked, written_text
from support.published import PARAMETERS as FRAME_PARAMETERS
from support.live_transcript import live_args, run_both
from support.scripted_host import ScriptedHost, Size, greedy_split, settings_text

SIMULATION = ["Velmorin_Simulator", "Velmorin_Percentage", "Velmorin_Optimal_Base_Unit"]
PUBLISHED = ["read_data_from_file", "process_data"] + oracle.BETTING_FUNCTIONS + ["Velmorin_Strategy"] + SIMULATION
ONE_POSITIONAL = {"read_data_from_file", "process_data", "get_color", "get_dozen", "get_column",
                  "bet_amount_on_dozen", "bet_amount_on_column", "bet_amount_on_double_street"}
EXAMPLES = int(os.environ.get("VELMORIN_ADVERSARIAL_EXAMPLES", "150"))
SETTINGS = settings(max_examples=EXAMPLES, deadline=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow,
                                           HealthCheck.data_too_large, HealthCheck.filter_too_much])


# ---- odd objects -----------------------------------------------------------------

class Boom(Exception):
    """Raised by an odd object's operator."""


LOG = []  # (object label, operator, type of the other operand) for every operator call


class Falsy:
    """A result whose truth test raises."""

    def __bool__(self):
        LOG.append(("falsy", "__bool__", ""))
        raise Boom("truth of a result")

    def __repr__(self):
        return "Falsy()"


FALSY = Falsy()
ANSWERS = {  # what an operator does: raise, or return one of these
    "raise": None, "None": None, "NotImplemented": NotImplemented, "True": True, "False": False, "int": 7,
    "big": 2 ** 100, "float": 2.5, "nan": math.nan, "str": "Red", "tuple": (1, 2), "falsy": FALSY,
}
OPERATORS = ["__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__mul__", "__rmul__", "__add__",
             "__radd__", "__sub__", "__rsub__", "__truediv__", "__rtruediv__", "__index__", "__int__",
             "__float__", "__bool__", "__round__", "__hash__", "__len__", "__iter__", "__getitem__", "__fspath__",
             "get", "items"]

# An object with __index__ is a file descriptor to open() and os.stat(): as a
# path it could read, and then close, the test's own standard streams.
PATH_OPERATORS = tuple(name for name in OPERATORS if name not in ("__index__", "__int__"))


class OddBase:
    label = "odd"

    def __repr__(self):
        return f"<{self.label}>"


def _operator(label, name, answer):
    def method(self, *args):
        LOG.append((label, name, type(args[0]).__name__ if args else ""))
        if answer == "raise":
            raise Boom(f"{label}.{name}")
        value = ANSWERS[answer]
        if name == "__getitem__" and isinstance(args[0], int) and args[0] >= 3:
            raise IndexError(args[0])  # iterated by index, it ends like a sequence of three
        if name == "__iter__":
            return iter(value) if isinstance(value, tuple) else value
        return value
    method.__name__ = name
    return method


@st.composite
def odd_objects(draw, operators=tuple(OPERATORS)):
    """An object of a fresh class whose chosen operators raise or answer
    with a chosen value; the others behave as object's."""
    chosen = draw(st.dictionaries(st.sampled_from(operators), st.sampled_from(list(ANSWERS)), max_size=5))
    label = "odd" + "".join(f" {k}={v}" for k, v in sorted(chosen.items()))
    namespace = {"label": label, "__hash__": object.__hash__}
    for name, answer in chosen.items():
        namespace[name] = _operator(label, name, answer)
    return type("Odd", (OddBase,), namespace)()


scalars = st.one_of(
    st.integers(), st.sampled_from([0, 1, 2, 9, 36, 37, -1, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 10 ** 400]),
    st.floats(), st.sampled_from([-0.0, math.nan, math.inf, -math.inf, 5e-324, 1e308, 2.675, 0.125]),
    st.booleans(), st.none(), st.text(max_size=6), st.binary(max_size=6),
    st.sampled_from(["Red", "Black", "Conservative", "Agressive", "", " ", "3", "Second Dozen"]),
)
values = st.one_of(
    scalars,
    odd_objects(),
    st.lists(scalars, max_size=4),
    st.tuples(scalars, scalars),
    st.dictionaries(st.sampled_from(["Velmorin_color", "option_menu_mode", "switch_color_velmorin", "x"]),
                    scalars, max_size=3),
)


# ---- comparing with the transcription ------------------------------------------------

def same(a, b):
    if a is b:
        return True
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if type(a) is not type(b):
        return False
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (int, str, bytes, type(None))):
        return a == b
    return False  # another kind of object: only the identical one is the same


SIM_REFERENCE = {"velmorin_simulator": "Velmorin_Simulator", "velmorin_percentage": "Velmorin_Percentage",
                 "velmorin_optimal_base_unit": "Velmorin_Optimal_Base_Unit"}


def entries(error, native):
    """The published functions an exception passed, outermost first."""
    frames = traceback.extract_tb(error.__traceback__)
    if native:
        return [f.name.removeprefix("Velmorin.") for f in frames if f.name.startswith("Velmorin.")]
    passed = []
    for frame in frames:
        if frame.filename == oracle.__file__ and frame.name in PUBLISHED:
            passed.append(frame.name)
        elif frame.filename == oracle_sim.__file__ and frame.name in SIM_REFERENCE:
            passed.append(SIM_REFERENCE[frame.name])
    return passed


def outcome(fn, args, kwargs):
    LOG.clear()
    try:
        result = ("value", fn(*args, **kwargs))
    except Exception as error:  # compared by the caller
        result = ("error", error)
    return result, list(LOG)


def check_outcome(result, name):
    """What holds for any call: a value, or an ordinary exception with the
    function's own traceback entry."""
    kind, value = result
    if kind == "error":
        assert not isinstance(value, SystemError), f"{name}: {value!r}"
        passed = entries(value, native=True)
        assert passed and passed[0] == name, (name, passed, value)


def same_outcome(name, args, native, expected):
    """Native and reference outcomes (from `outcome`) agree: value and type,
    or exception type, message and traceback entries; and the operator calls
    on odd objects, in order."""
    (native, native_log), (expected, expected_log) = native, expected
    check_outcome(native, name)
    assert native[0] == expected[0], (name, args, native, expected)
    if native[0] == "value":
        assert same(native[1], expected[1]), (name, args, native[1], expected[1])
    else:
        assert type(native[1]) is type(expected[1]) and str(native[1]) == str(expected[1]), (name, args, native,
                                                                                             expected)
        assert entries(native[1], True) == entries(expected[1], False), (name, args)
    assert native_log == expected_log, (name, args)


def agree(name, args, use_keywords=False, impl=oracle):
    params = PARAMETERS.get(name)
    kwargs = {}
    if use_keywords and params:
        kwargs, args = dict(zip(params, args)), ()
    same_outcome(name, args, outcome(getattr(Velmorin, name), args, kwargs),
                 outcome(getattr(impl, name), args, kwargs))


PARAMETERS = {name: params for name, params in FRAME_PARAMETERS.items() if name in oracle.BETTING_FUNCTIONS}
ARITY = {name: len(PARAMETERS.get(name, ["x"])) for name in oracle.BETTING_FUNCTIONS}


def test_every_published_function_is_driven_here():
    published = [name for name, value in vars(Velmorin).items() if type(value) is type(len)]
    assert sorted(published) == sorted(PUBLISHED)


# ---- betting model and settings reader ---------------------------------------------

@pytest.mark.parametrize("name", oracle.BETTING_FUNCTIONS)
@SETTINGS
@given(data=st.data())
def test_betting_model_agrees_with_the_transcription_on_any_arguments(name, data):
    args = tuple(data.draw(values, label=p) for p in PARAMETERS.get(name, ["arg"]))
    agree(name, args, use_keywords=name not in ONE_POSITIONAL and data.draw(st.booleans(), label="by name"))


@SETTINGS
@given(values)
def test_process_data_agrees_on_any_argument(data):
    agree("process_data", (data,))


class FakeModule:
    """A stand-in for `os` or `json` whose one function answers as told."""

    def __init__(self, real, name, answer):
        self._real, self._name, self._answer = real, name, answer

    def __getattr__(self, attr):
        if attr != self._name:
            return getattr(self._real, attr)
        answer = self._answer
        if answer == "missing":
            raise AttributeError(f"module has no attribute {attr!r}")

        def fn(*args):
            if answer == "raise":
                raise Boom(attr)
            if answer == "real":
                return getattr(self._real, attr)(*args)
            return answer
        return fn


CONTENTS = ["", "null", "{}", "  \n", '{"Velmorin_color": "Black"}', "[1, 2]", "{", "3", "\"text\"",
            settings_text(), "\udcff", '{"a": NaN}', "1e999"]
stat_answers = st.one_of(st.just("real"), st.sampled_from(["raise", "missing", None, 0, "x"]),
                         st.builds(lambda size: types.SimpleNamespace(st_size=size), values))
load_answers = st.one_of(st.just("real"), st.sampled_from(["raise", "missing"]), values)


@SETTINGS
@given(content=st.sampled_from(CONTENTS), path_kind=st.sampled_from(["file", "missing", "folder", "nul", "bytes",
                                                                      "odd", "negative fd"]),
       odd=odd_objects(PATH_OPERATORS), stat=stat_answers, load=load_answers)
def test_settings_reader_agrees_on_any_file_and_host_services(content, path_kind, odd, stat, load):
    with tempfile.TemporaryDirectory() as folder, pytest.MonkeyPatch.context() as patch:
        path = os.path.join(folder, "form_data.txt")
        with open(path, "w", errors="surrogateescape") as file:
            file.write(content)
        arg = {"file": path, "missing": path + ".gone", "folder": folder, "nul": path + "\0",
               "bytes": os.fsencode(path), "odd": odd, "negative fd": -1}[path_kind]
        for module in (Velmorin, oracle):
            patch.setattr(module, "os", FakeModule(os, "stat", stat))
            patch.setattr(module, "json", FakeModule(json, "load", load))
        agree("read_data_from_file", (arg,))


# ---- live run -------------------------------------------------------------------------

money = st.one_of(st.sampled_from([100, 100.0, 15, 50, 2.675, 0, -5, 1e9]), st.floats(-1e6, 1e6), values)
answers = st.lists(st.one_of(st.booleans(), values), max_size=3)
winning = st.lists(st.one_of(st.integers(0, 36), values), max_size=4)
counts = st.one_of(st.integers(0, 3), st.sampled_from([-1, 2.5, "2", None, True]), odd_objects())
splits = st.one_of(
    st.just(None),
    st.dictionaries(st.sampled_from([100, 5, 1, 0.5, "chip"]), counts, max_size=3),
    st.sampled_from([[], [(1, 2)], "ab", 7]), odd_objects())
HOST_CALLS = ["Tavrinox.max_bets", "Tavrinox.is_light", "Tavrinox.can_I_bet", "Tavrinox.find_best_combination",
              "Tavrinox.click_on_red", "Tavrinox.result_check", "Tavrinox.format_time", "Tavrinox.save_balance",
              "Tavrinox.save_data", "Tavrinox.send_email", "pyautogui.size", "datetime.now", "time.time",
              "graph.update_graph", "graph.run", "os.getenv", "os.makedirs"]


@st.composite
def live_runs(draw):
    args = live_args(
        base_unit=draw(st.one_of(st.sampled_from([1, 0.1, 0.5, 2]), values)),
        initial_balance=draw(money), goal=draw(money),
        max_loss=draw(money),
        number=draw(st.one_of(st.sampled_from([0, 0.0, ["Red", "Conservative", 2], ("Black", "Agressive", 0)]),
                              st.lists(values, max_size=4), values)),
        liveStats=draw(st.one_of(st.booleans(), values)),
        casino=draw(st.one_of(st.just("Casino A"), values)), to_addr=draw(st.one_of(st.just("p@x.org"), values)))
    split_answers = draw(st.lists(splits, max_size=4))
    script = dict(
        results=draw(winning),
        can_I_bet=draw(answers), bet_time_closed=draw(answers),
        is_light=draw(answers),
        max_bets=draw(st.one_of(st.just(None), st.lists(money, min_size=0, max_size=8), values)),
        screen=draw(st.one_of(st.just(Size(1920, 1080)), st.tuples(values, values), values)),
        today=draw(st.one_of(st.just(datetime.datetime(2025, 3, 5)), values)),
        split=lambda index, stake: (split_answers[index] if index < len(split_answers) and
                                    split_answers[index] is not None else greedy_split(stake)),
    )
    if draw(st.booleans()):
        script["fail_at"] = (draw(st.sampled_from(HOST_CALLS)), draw(st.integers(1, 3)))
    if draw(st.booleans()):
        script["times"] = draw(st.lists(st.one_of(st.floats(0, 1e6), values), min_size=2, max_size=2))
    settings_file = draw(st.one_of(
        st.builds(settings_text, st.sampled_from(["Red", "Black", "Green"]), st.sampled_from(["Conservative", "x"]),
                  st.one_of(st.sampled_from(["2", "", " ", "x", "-1", " 4 "]), st.integers(-3, 5),
                            st.floats(-3, 5), st.none(), st.booleans())),
        st.sampled_from(["{", "[]", "3", '{"Velmorin_color": ["Red"]}'])))
    return args, settings_file, script


@SETTINGS
@given(live_runs())
def test_live_run_agrees_with_the_transcription_on_any_arguments_and_host(run):
    args, settings_file, script = run
    with tempfile.TemporaryDirectory() as folder, pytest.MonkeyPatch.context() as patch:
        played = run_both(patch, Path(folder), args, settings=settings_file, **script)
    if played.error is not None:
        check_outcome(("error", played.error), "Velmorin_Strategy")


# ---- simulation ------------------------------------------------------------------------

class WheelStopped(Exception):
    """The stand-in wheel has given all its answers."""


def scripted_wheel(answers, budget):
    """A stand-in `Percentages`: the drawn answers, then winning numbers in
    turn, then a stop after `budget` spins in all (a session that never ends
    is cut short)."""
    state = {"spins": 0}

    def spin_wheel():
        state["spins"] += 1
        i = state["spins"] - 1
        if i >= budget:
            raise WheelStopped(f"stopped after {budget} spins")
        if i < len(answers):
            if answers[i] == "raise":
                raise Boom("wheel")
            return answers[i]
        return (i * 7) % 37
    return types.SimpleNamespace(spin_wheel=spin_wheel)


def printed_outcome(fn, *args):
    """outcome(), with what the call printed."""
    with pytest.MonkeyPatch.context() as patch, io.StringIO() as out:
        patch.setattr(sys, "stdout", out)
        result = outcome(fn, args, {})
        return result, out.getvalue()


wheel_answers = st.lists(st.one_of(st.integers(0, 36), st.just("raise"), values), max_size=5)


@SETTINGS
@given(args=st.tuples(money, money, money, money), answers=wheel_answers, use_keywords=st.booleans())
def test_simulator_agrees_with_the_reference_on_any_arguments_and_wheel(args, answers, use_keywords):
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(Velmorin, "Percentages", scripted_wheel(answers, 500))
        kwargs = dict(zip(["base_unit", "initial_balance", "goal", "max_loss"], args)) if use_keywords else {}
        native = outcome(Velmorin.Velmorin_Simulator, () if use_keywords else args, kwargs)
    expected = outcome(oracle_sim.velmorin_simulator, args, {"percentages": scripted_wheel(answers, 500)})
    same_outcome("Velmorin_Simulator", args, native, expected)
    if native[0][0] == "value":
        assert native[0][1] in ("yes", "no")


simulator_answers = st.one_of(st.sampled_from(["yes", "no", "Yes", None, 1, "raise"]), values)


def stand_in_simulator(answers):
    calls = []

    def simulator(*args):
        calls.append(args)
        answer = answers[(len(calls) - 1) % len(answers)] if answers else "yes"
        if answer == "raise":
            raise Boom("simulator")
        return answer
    return simulator


@SETTINGS
@given(args=st.tuples(money, money, money, money, values, values), answers=st.lists(simulator_answers, max_size=3),
       real_simulator=st.booleans())
def test_estimate_agrees_with_the_reference_on_any_arguments_and_simulator(args, answers, real_simulator):
    with pytest.MonkeyPatch.context() as patch:
        if real_simulator:
            patch.setattr(Velmorin, "Percentages", scripted_wheel(answers, 3000))
            wheel = scripted_wheel(answers, 3000)
            reference = lambda *a: oracle_sim.velmorin_simulator(*a, percentages=wheel)  # noqa: E731
        else:
            patch.setattr(Velmorin, "Velmorin_Simulator", stand_in_simulator(answers))
            reference = stand_in_simulator(answers)
        native, native_out = printed_outcome(Velmorin.Velmorin_Percentage, *args)
    expected, expected_out = printed_outcome(
        lambda *a: oracle_sim.velmorin_percentage(*a, simulator=reference), *args)
    same_outcome("Velmorin_Percentage", args, native, expected)
    assert native_out == expected_out
    if native[0][0] == "value":
        assert type(native[0][1]) is float and 0.0 <= native[0][1] <= 100.0


@SETTINGS
@given(args=st.tuples(values, values, values, money, money, money, values),
       units=st.one_of(st.lists(st.one_of(st.sampled_from([0.1, 1, 5, 100]), values), max_size=4), values,
                       st.just("raise")),
       estimates=st.lists(st.one_of(st.floats(0, 100), st.just("raise"), values), min_size=1, max_size=3))
def test_base_unit_search_agrees_with_the_reference_on_any_arguments_and_host(args, units, estimates):
    def host_units(*host_args):
        if isinstance(units, str) and units == "raise":
            raise Boom("get_base_units")
        return units

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(Velmorin, "Velmorin_Percentage", stand_in_simulator(estimates))
        patch.setattr(Velmorin, "Tavrinox", types.SimpleNamespace(get_base_units=host_units))
        native, native_out = printed_outcome(Velmorin.Velmorin_Optimal_Base_Unit, *args)
    reference = stand_in_simulator(estimates)
    expected, expected_out = printed_outcome(
        lambda *a: oracle_sim.velmorin_optimal_base_unit(*a, get_base_units=host_units, percentage=reference), *args)
    same_outcome("Velmorin_Optimal_Base_Unit", args, native, expected)
    assert native_out == expected_out


# ---- installer ---------------------------------------------------------------------------

PAGE = "<div id='a'>\nline ANCHOR {\n}\n<div>\n</div>\n</div>\ntail\n"
INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVALS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
path_kinds = st.sampled_from(["file", "missing", "folder", "nul", "bytes", "odd", "negative fd"])
texts = st.one_of(st.sampled_from(["ANCHOR", "", "\nNEW\n", "line", "{", "<div", "\udcff"]), values)
markers = st.one_of(st.lists(texts, max_size=3), values)


def installer_path(folder, kind, odd):
    path = os.path.join(folder, "page.html")
    return {"file": path, "missing": path + ".gone", "folder": folder, "nul": path + "\0",
            "bytes": os.fsencode(path), "odd": odd, "negative fd": -1}[kind], path


def run_installer_op(op_fn, args, capsys):
    capsys.readouterr()
    result, log = outcome(op_fn, args, {})
    return result, log, capsys.readouterr().out


@pytest.mark.parametrize("op", INSERTIONS + REMOVALS)
@SETTINGS
@given(data=st.data())
def test_installer_operations_agree_with_the_transcription(inst, capsys, op, data):
    kind = data.draw(path_kinds, label="path")
    odd = data.draw(odd_objects(PATH_OPERATORS), label="odd path")
    rest = [data.draw(texts if op in INSERTIONS else markers, label=p)
            for p in (["code_to_add", "target_line"] if op in INSERTIONS else ["start_markers"])]
    outcomes = []
    with tempfile.TemporaryDirectory() as base:
        for side, impl in (("native", inst), ("oracle", installer_oracle)):
            folder = os.path.join(base, side)
            os.mkdir(folder)
            arg, path = installer_path(folder, kind, odd)
            with open(path, "w") as file:
                file.write(PAGE)
            result, log, printed = run_installer_op(getattr(impl, op), (arg, *rest), capsys)
            with open(path, "rb") as file:
                after = file.read()
            error_text = masked(str(result[1]), folder, "<dir>") if result[0] == "error" else None
            outcomes.append((result, log, masked(printed, folder, "<dir>"), after, sorted(os.listdir(folder)),
                             error_text))
    (native, native_log, native_out, native_file, native_names, native_text), (
        expected, expected_log, expected_out, expected_file, _, expected_text) = outcomes
    assert native_log == expected_log
    assert native_names == ["page.html"]  # no temporary file left behind
    if op in INSERTIONS:
        assert native == ("value", None)
        if native_out.startswith("An error occurred: "):
            # The transcription may have half-written its file; the native one never does.
            assert native_file == written_text(PAGE)
            assert expected_out.startswith("An error occurred: ")
        else:
            assert (native_out, native_file) == (expected_out, expected_file)
        return
    assert native_out == ""
    assert native[0] == expected[0], (native, expected)
    if native[0] == "error":
        error = native[1]
        assert type(error) is type(expected[1]) and native_text == expected_text
        assert [f.name for f in traceback.extract_tb(error.__traceback__)
                if f.name.startswith("Add_strategy_Velmorin.")] == [f"Add_strategy_Velmorin.{op}"]
        assert native_file == written_text(PAGE)
    else:
        assert native_file == expected_file


os_answers = st.sampled_from(["raise", "missing", None, 0, "x", -1, b"x", 2 ** 100, ("t",), FALSY])


@pytest.mark.parametrize("op", INSERTIONS + REMOVALS)
@SETTINGS
@given(failing=st.sampled_from(["realpath", "fsdecode", "dirname", "basename", "join", "urandom", "stat",
                                "fsync", "chmod", "replace", "remove", "fstat", "listdir", "fchmod",
                                "listxattr", "getxattr", "lseek", "ftruncate"]), answer=os_answers)
def test_installer_operations_with_an_os_module_that_misbehaves(inst, capsys, monkeypatch, op, failing, answer):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "page.html")
        with open(path, "w") as file:
            file.write(PAGE)
        fake_path = FakeModule(os.path, failing, answer)
        fake_os = FakeModule(os, failing, answer)
        if failing in ("realpath", "dirname", "basename", "join"):
            fake_os = types.SimpleNamespace(**{k: getattr(os, k) for k in dir(os) if not k.startswith("__")})
            fake_os.path = fake_path
        args = (path, "\nNEW\n", "ANCHOR") if op in INSERTIONS else (path, ["ANCHOR"])
        with monkeypatch.context() as patch:
            patch.setattr(inst, "os", fake_os)
            result, _, printed = run_installer_op(getattr(inst, op), args, capsys)
        names = sorted(os.listdir(folder))
        with open(path) as file:
            after = file.read()
    assert not (result[0] == "error" and isinstance(result[1], SystemError)), result
    if op in INSERTIONS:
        assert result == ("value", None)
        if printed:
            assert printed.startswith("An error occurred: ") and printed.count("An error") == 1 and after == PAGE
    else:
        assert printed == ""
        if result[0] == "error":
            assert after == PAGE
    if result[0] == "error" or printed:
        assert names == ["page.html"] or failing == "remove"
    elif failing != "replace":  # a replace that answers without replacing leaves its file: nothing can tell
        assert after != PAGE and names == ["page.html"], (failing, answer, names)


class LinesFile:
    """What a replaced `open` hands out: readlines gives the lines as told."""

    def __init__(self, lines):
        self.lines = lines

    def readlines(self):
        return self.lines

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


@pytest.mark.parametrize("op", REMOVALS)
def test_removal_survives_a_marker_test_that_empties_the_lines(inst, monkeypatch, tmp_path, op):
    lines = []

    class Line:
        def __contains__(self, marker):
            lines.clear()  # the only other reference to this line goes
            return True

        def count(self, token):
            return 1

    lines.extend([Line(), "kept\n"])
    monkeypatch.setattr(inst, "open", lambda *args: LinesFile(lines), raising=False)
    with pytest.raises(FileNotFoundError):  # the rewrite's own check of the missing file
        getattr(inst, op)(str(tmp_path / "page"), ["m"])


@pytest.mark.parametrize("op", REMOVALS)
@pytest.mark.parametrize("counts", [(2 ** 63 - 1, -2 ** 63), (2 ** 62, -2 ** 62), (-2 ** 63, 2 ** 63 - 1)])
def test_removal_refuses_a_balance_beyond_range(inst, monkeypatch, tmp_path, op, counts):
    class Line:
        def __contains__(self, marker):
            return True

        def count(self, token):
            return counts[0] if token in ("{", "<div") else counts[1]

    monkeypatch.setattr(inst, "open", lambda *args: LinesFile([Line(), Line()]), raising=False)
    with pytest.raises(OverflowError) as info:
        getattr(inst, op)(str(tmp_path / "page"), ["m"])
    assert f"Add_strategy_Velmorin.{op}" in [entry.name for entry in info.traceback]


# ---- the same, in development mode --------------------------------------------------

@pytest.mark.skipif(os.environ.get("VELMORIN_ADVERSARIAL_CHILD") == "1", reason="already the child run")
def test_the_whole_file_in_development_mode(tmp_path):
    env = subprocess_env()
    env["VELMORIN_ADVERSARIAL_CHILD"] = "1"
    env["VELMORIN_ADVERSARIAL_EXAMPLES"] = str(max(EXAMPLES // 3, 20))
    proc = subprocess.run([sys.executable, "-X", "dev", "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                           "-W", "ignore::DeprecationWarning", __file__], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=1200)
    assert proc.returncode == 0, proc.stdout[-6000:] + proc.stderr[-3000:]

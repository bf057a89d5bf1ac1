"""The module frame: initialisation, namespace, calling forms, name
resolution and traceback entries. Once-per-process behaviour runs in a child
interpreter."""
import json
import pathlib
import textwrap

import pytest

import oracle
import Velmorin
from support.child import run_child, run_python
from support.init_guard import INTERPRETER_CHANGE, second_interpreter, second_module_object
from support.published import LOAD_SEQUENCE, ONE_POSITIONAL, PARAMETERS, PUBLISHED

def published_names():
    return [name for name in vars(Velmorin) if not name.startswith("__")]


def test_namespace_holds_the_load_sequence_then_the_functions_in_order():
    names = published_names()
    assert names[:8] == LOAD_SEQUENCE
    assert names[8:] == PUBLISHED
    import datetime
    assert Velmorin.datetime is datetime.datetime


@pytest.mark.parametrize("name", PUBLISHED[:18])
def test_functions_are_builtins_of_the_module_without_docstring(name):
    fn = getattr(Velmorin, name)
    assert type(fn) is type(len)
    assert fn.__name__ == name and fn.__module__ == "Velmorin" and fn.__doc__ is None
    assert fn.__self__ is Velmorin


def test_module_has_no_docstring():
    assert Velmorin.__doc__ is None


@pytest.mark.needs("binary_tools")
def test_only_the_init_symbol_is_exported():
    import check_binary
    exported, needed, _ = check_binary.exports_and_needs(pathlib.Path(Velmorin.__file__))
    assert exported == ["PyInit_Velmorin"]
    # Nothing of the installer (the shipped files' full list is checked by make dist).
    assert not [name for name in needed if "velmorin" in name.lower()]


@pytest.mark.parametrize("name", sorted(ONE_POSITIONAL))
def test_one_positional_functions_refuse_keywords_and_wrong_counts(name):
    fn = getattr(Velmorin, name)
    for call in (lambda: fn(), lambda: fn(1, 2), lambda: fn(result=1), lambda: fn(1, x=2)):
        with pytest.raises(TypeError, match=name):
            call()




@pytest.mark.parametrize("name", list(PARAMETERS))
def test_positional_or_keyword_forms(name, monkeypatch):
    params = PARAMETERS[name]
    fn = getattr(Velmorin, name)
    values = list(range(100, 100 + len(params)))
    bad_calls = [
        (values[:-1], {}),                                   # one missing
        (values + [0], {}),                                  # one too many
        (values[:-1], {params[0]: 0}),                       # a keyword for a filled position
        (values, {"nope": 0}),                               # an unknown keyword
        (values[:-1], {params[-1]: 0, "nope": 1}),
        ([], {p: 0 for p in params[1:]}),                    # the first given neither way
    ]
    for args, kwargs in bad_calls:
        with pytest.raises(TypeError, match=name):
            fn(*args, **kwargs)


@pytest.mark.parametrize("name", [n for n in PARAMETERS if n in oracle.BETTING_FUNCTIONS])
def test_missing_arguments_are_named_as_for_a_python_function(name):
    """The runtime's wording: every missing parameter named, whether the
    others came by position or by keyword."""
    params = PARAMETERS[name]
    calls = [(params[:k], {}) for k in range(len(params))]
    calls += [((), {p: 0 for p in params[k:]}) for k in range(1, len(params))]
    for given, kwargs in calls:
        args = [0] * len(given)
        messages = []
        for fn in (getattr(Velmorin, name), getattr(oracle, name)):
            with pytest.raises(TypeError) as info:
                fn(*args, **kwargs)
            messages.append(str(info.value))
        assert messages[0] == messages[1], (given, kwargs)


def test_keywords_and_positions_bind_the_same():
    params = PARAMETERS["calculate_step"]
    args = (0, 8, 1, "Red", "Conservative")
    expected = Velmorin.calculate_step(*args)
    for split in range(len(params) + 1):
        kwargs = dict(zip(params[split:], args[split:]))
        assert Velmorin.calculate_step(*args[:split], **kwargs) == expected
    assert Velmorin.calculate_step(**dict(reversed(list(zip(params, args))))) == expected


def test_non_string_keyword_is_refused():
    with pytest.raises(TypeError, match="keywords must be strings"):
        Velmorin.switch_color("Red", 1, **{"switch_cons_losses": 1, 1: 2})


def test_replacing_a_namespace_entry_changes_the_next_call(monkeypatch):
    assert Velmorin.profit_on_color(9, 1, "Red", "Agressive") == 16
    monkeypatch.setattr(Velmorin, "get_color", lambda result: "Black")
    assert Velmorin.profit_on_color(9, 1, "Red", "Agressive") == 0
    assert Velmorin.profit_on_color(9, 1, "Black", "Agressive") == 16
    monkeypatch.setattr(Velmorin, "bet_amount_on_color", lambda step, mode: 100)
    assert Velmorin.profit_on_color(9, 1, "Black", "Agressive") == 200


def test_names_fall_back_to_builtins_then_raise_name_error(monkeypatch):
    import builtins
    monkeypatch.delattr(Velmorin, "bet_amount_on_dozen")
    with pytest.raises(NameError, match="^name 'bet_amount_on_dozen' is not defined$") as info:
        Velmorin.profit_net_on_step(15, 1, "Red", "Agressive")
    assert [e.name for e in info.traceback][-3:] == [
        "Velmorin.profit_net_on_step", "Velmorin.profit_brut_on_step", "Velmorin.profit_on_dozen"]
    monkeypatch.setattr(builtins, "bet_amount_on_dozen", lambda step: 1000, raising=False)
    assert Velmorin.profit_on_dozen(15, 1) == 3000


def test_traceback_names_every_function_passed():
    class Boom:
        def __rmul__(self, other):
            raise ZeroDivisionError("boom")

        def __gt__(self, other):
            return False

    with pytest.raises(ZeroDivisionError) as info:
        Velmorin.calculate_step(0, 9, Boom(), "Red", "Conservative")
    names = [e.name for e in info.traceback]
    assert names[1:4] == ["Velmorin.calculate_step", "Velmorin.profit_net_on_step", "Velmorin.profit_brut_on_step"]
    assert names[4:6] == ["Velmorin.profit_on_color", "Velmorin.bet_amount_on_color"]


def test_second_import_yields_the_same_module_and_runs_nothing():
    out = run_child("""
        import sys, Velmorin, Tavrinox
        first = Velmorin
        Velmorin.get_color = "marker"
        del sys.modules["Velmorin"]
        import Velmorin
        print(Velmorin is first, Velmorin.get_color == "marker", sys.modules["Velmorin"] is first)
    """)
    assert out.split() == ["True", "True", "True"]


@pytest.mark.needs("testcapi")
def test_second_interpreter_is_refused(tmp_path):
    result = tmp_path / "result.txt"
    run_child(second_interpreter("Velmorin", result))
    assert result.read_text() == INTERPRETER_CHANGE


def test_second_module_object_is_refused():
    out = run_child(second_module_object("Velmorin"))
    assert out.splitlines() == [
        "RuntimeError: Module 'Velmorin' has already been imported. Re-initialisation is not supported.", "0"]


def test_a_module_object_created_while_the_first_initialises_is_refused(tmp_path):
    """A module of the load sequence that imports the plug-in anew gets the
    same refusal as a second module object after the load; the first
    module's simulator then follows its own namespace."""
    (tmp_path / "Tavrinox.py").write_text(textwrap.dedent("""
        import sys
        outer = sys.modules.pop("Velmorin")
        try:
            import Velmorin
            NESTED = "initialised"
        except RuntimeError as error:
            NESTED = f"RuntimeError: {error}"
        sys.modules["Velmorin"] = outer
    """))
    out = run_child("""
        import Velmorin, Tavrinox
        print(Tavrinox.NESTED)
        Velmorin.Percentages.spin_wheel = lambda: 9
        print(Velmorin.Velmorin_Simulator(1, 100, 10, 50))
        Velmorin.profit_brut_on_step = lambda result, step, color, mode: 0
        print(Velmorin.Velmorin_Simulator(1, 100, 10, 50))
    """, tmp_path)
    assert out.splitlines() == [
        "RuntimeError: Module 'Velmorin' has already been imported. Re-initialisation is not supported.", "yes", "no"]


def test_failed_load_leaves_the_module_uninitialised(tmp_path):
    for name in ("Tavrinox", "Percentages", "pyautogui"):
        (tmp_path / f"{name}.py").write_text("")
    out = run_child(f"""
        import importlib, sys, traceback
        try:
            import Velmorin
        except ModuleNotFoundError as e:
            names = [frame.name for frame in traceback.extract_tb(e.__traceback__)]
            print(e.name, "init Velmorin" in names, "Velmorin" in sys.modules)
        open({str(tmp_path / "Live_Graph.py")!r}, "w").write("")
        importlib.invalidate_caches()
        import Velmorin
        print(Velmorin.get_color(3), Velmorin.Live_Graph.__name__)
    """, tmp_path, hostsim=False)
    assert out.splitlines() == ["Live_Graph True False", "Red Live_Graph"]


def test_a_from_import_without_the_name_fails(tmp_path):
    for name in ("Tavrinox", "Percentages", "pyautogui", "Live_Graph"):
        (tmp_path / f"{name}.py").write_text("")
    (tmp_path / "datetime.py").write_text("date = None\n")
    out = run_child("""
        try:
            import Velmorin
        except ImportError as e:
            print(type(e).__name__, e)
    """, tmp_path, hostsim=False)
    assert out.strip() == "ImportError cannot import name datetime"


def test_the_settings_reader_chains_errors_of_exit_as_a_with_block_does(tmp_path):
    """With a file object of another kind (an open replaced before the
    import), errors of its __exit__ and of the truth of its answer carry the
    body's error as their context, as Python's own with-statement gives."""
    (tmp_path / "form.txt").write_text("{}")
    out = run_child(f"""
        import builtins, json

        class Answer:
            def __bool__(self):
                raise KeyError("truth")

        class File:
            def __init__(self, exit_answer):
                self.exit_answer = exit_answer
            def __enter__(self):
                return self
            def __exit__(self, *exc):
                if self.exit_answer == "raise":
                    raise LookupError("exit")
                return Answer()
            def read(self, *args):
                raise ValueError("body")

        answers = []
        real_open = builtins.open
        builtins.open = lambda *a, **k: File(answers[-1])
        import Velmorin
        builtins.open = real_open

        def in_python():
            with File(answers[-1]) as f:
                return json.load(f)

        for exit_answer in ("raise", "odd truth"):
            answers.append(exit_answer)
            for fn in (in_python, lambda: Velmorin.read_data_from_file({str(tmp_path / "form.txt")!r})):
                try:
                    fn()
                except LookupError as error:
                    print(type(error).__name__, repr(error.__context__))
    """)
    lines = out.split("\n")[:4]
    assert lines == ["LookupError ValueError('body')"] * 2 + ["KeyError ValueError('body')"] * 2, out


def test_open_and_round_are_fixed_at_load_print_is_not(tmp_path):
    (tmp_path / "form.txt").write_text('{"Velmorin_color": "Red"}')
    out = run_child(f"""
        import builtins
        real_open = builtins.open
        builtins.open = lambda *a, **k: 1 / 0
        import Velmorin
        builtins.open = real_open
        try:
            Velmorin.read_data_from_file({str(tmp_path / "form.txt")!r})
        except ZeroDivisionError:
            print("open fixed at load")
    """)
    assert out.strip() == "open fixed at load"
    out = run_child(f"""
        import builtins, Velmorin
        builtins.open = lambda *a, **k: 1 / 0
        print(Velmorin.process_data(Velmorin.read_data_from_file({str(tmp_path / "form.txt")!r})))
    """)
    assert out.strip() == "('Red', None, None)"


def test_a_builtins_that_is_no_module_fails_the_import_at_once():
    """sys.modules may hold anything as builtins: the import fails where the
    module's fallback namespace is read, and a later import with the real
    builtins module works."""
    out = run_child("""
        import builtins, sys, types
        sys.modules["builtins"] = types.SimpleNamespace(**vars(builtins))
        try:
            import Velmorin
        except SystemError as error:
            print(type(error).__name__, "Tavrinox" in sys.modules)
        finally:
            sys.modules["builtins"] = builtins
        import Velmorin
        print(Velmorin.get_color(3), Velmorin.Velmorin_Simulator(0, 100, 10, 50))
    """)
    assert out.splitlines() == ["SystemError False", "Red no"]


# ---- re-entry ---------------------------------------------------------------------------

REENTRY_CHILD = """
    import functools, json, sys, traceback, types
    import Velmorin

    entry, callback = sys.argv[1], sys.argv[2]
    ARGUMENTS = {
        "Velmorin_Simulator": ((1, 100, 10, 50), {}),
        "Velmorin_Percentage": ((1, 100, 10, 50, "u", True), {}),
        # Called back as a host function with its first three arguments.
        "Velmorin_Optimal_Base_Unit": ((), {"initial_balance": 100, "goal": 10, "max_loss": 50, "username": "u"}),
        "Velmorin_Strategy": ((), {"table": "t", "currency": "EUR", "base_unit": 1, "initial_balance": 100, "goal": 10,
                                   "max_loss": 50, "number": 0, "to_addr": "a", "version": "v", "liveStats": False}),
    }
    # The same calls written in Python, as plainly as they can be.
    IN_PYTHON = {
        "Velmorin_Simulator": "lambda: fn(1, 100, 10, 50)",
        "Velmorin_Percentage": "lambda: fn(1, 100, 10, 50, 'u', True)",
        "Velmorin_Optimal_Base_Unit": "lambda casino, table, currency: fn(casino, table, currency, 100, 10, 50, 'u')",
        "Velmorin_Strategy": "lambda name: fn(name, 't', 'EUR', 1, 100, 10, 50, 0, 'a', 'v', False)",
    }
    args, kwargs = ARGUMENTS[entry]
    fn = getattr(Velmorin, entry)
    if callback == "C":
        reenter = functools.partial(fn, *args, **kwargs)   # no Python frame between the levels
    else:
        reenter = eval(IN_PYTHON[entry])
    # What each entry calls back first: the wheel, the host's candidates, the
    # environment of the settings file.
    Velmorin.Percentages.spin_wheel = reenter
    Velmorin.Tavrinox.get_base_units = reenter
    Velmorin.os = types.SimpleNamespace(getenv=reenter)

    def run():
        try:
            if entry == "Velmorin_Optimal_Base_Unit":
                fn("c", "t", "EUR", **kwargs)
            elif entry == "Velmorin_Strategy":
                fn("c", **kwargs)
            else:
                fn(*args)
        except RecursionError as error:
            names = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            print(json.dumps(["RecursionError", names.count("Velmorin." + entry)]))

    if len(sys.argv) > 3:  # on a thread with a stack of that many KB
        import threading
        threading.stack_size(int(sys.argv[3]) * 1024)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    else:
        run()
"""


@pytest.mark.parametrize("entry, callback, depth", [
    # A callback written in C leaves no Python frame between the levels: the
    # module's own count of them is what ends the recursion, past the 700
    # levels where 11 KB of C stack a level once ran out of 8 MB.
    ("Velmorin_Simulator", "C", 700), ("Velmorin_Percentage", "C", 700),
    ("Velmorin_Optimal_Base_Unit", "C", 450), ("Velmorin_Strategy", "C", 450),
    ("Velmorin_Simulator", "Python", 350), ("Velmorin_Percentage", "Python", 350),
    ("Velmorin_Optimal_Base_Unit", "Python", 350), ("Velmorin_Strategy", "Python", 350),
])
def test_unbounded_reentry_ends_in_recursion_error(entry, callback, depth):
    """A callback that calls the entry again, without end, in a child with
    the platform's default stack: RecursionError, as the same recursion in
    Python gives, once the interpreter's limit is reached (`depth` levels at
    least)."""
    out = run_python(REENTRY_CHILD, entry, callback, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    error, levels = json.loads(out.stdout.splitlines()[-1])
    assert error == "RecursionError" and levels >= depth


@pytest.mark.parametrize("entry", ["Velmorin_Simulator", "Velmorin_Percentage", "Velmorin_Strategy"])
@pytest.mark.parametrize("callback", ["C", "Python"])
def test_reentry_on_a_small_stack_ends_in_recursion_error(entry, callback):
    """On a thread of 384 KB the C stack runs out long before the
    interpreter's count of levels: the module sees it coming."""
    out = run_python(REENTRY_CHILD, entry, callback, 384, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    error, levels = json.loads(out.stdout.splitlines()[-1])
    assert error == "RecursionError" and levels >= 50

"""The core's keyword binder, as every module that uses it shows it: the
plug-in's and the installer's functions and the test hooks word a mismatch as
a Python function of the same parameters does (the reference here is such a
function, made from the names); the odds module's keyword-only functions word
it as the runtime's argument parser does for a builtin. The refused calls
run no body."""
import inspect

import pytest

import Velmorin
from support.modules import native_hooks
from support.published import PARAMETERS
from velmorin_odds import _velmorin_odds

INSTALLER_FUNCTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
                       "delete_blocks_from_html_file", "delete_blocks_from_js_file"]
HOOK_PARAMETERS = {"session": ["module", "base_unit", "initial_balance", "goal", "max_loss", "path"]}


def python_function(name, params):
    """A Python function called `name` with the required parameters `params`."""
    namespace = {}
    exec(f"def {name}({', '.join(params)}): pass", namespace)
    return namespace[name]


def refused_calls(params):
    """(args, kwargs) of calls that a function of `params` refuses, one per
    way the binder can refuse; the values are distinct small ints."""
    n = len(params)
    values = list(range(100, 100 + n))
    calls = [
        ([], {}),                                               # nothing given
        (values + [0], {}),                                     # one too many by position
        (values + [0, 1], {params[0]: 2}),                      # too many, and a keyword besides
        (values, {"nope": 0}),                                  # an unknown keyword
        (values[:-1], {"nope": 0, params[-1]: 1}),              # unknown before a good one
        (values[:-1], {params[0]: 0}),                          # a keyword for a filled position
        (values, {params[-1]: 0}),                              # every position filled, and a keyword
        (values[:1], {p: 0 for p in reversed(params[2:])}),     # the second given neither way
        ([], {p: 0 for p in params[:-1]}),                      # the last given neither way
        ([], {"".join(list(params[0])): 0}),                    # a key equal by value, not identical
    ]
    calls += [(values[:k], {}) for k in range(1, n)]            # the last n-k missing
    calls += [([], {p: 0 for p in params[k:]}) for k in range(1, n)]  # the first k missing
    return calls


def positional_or_keyword_functions():
    cases = [(f"Velmorin.{name}", params) for name, params in PARAMETERS.items()]
    cases += [(f"Add_strategy_Velmorin.{name}", None) for name in INSTALLER_FUNCTIONS]
    cases += [(f"_velmorin_native.{name}", params) for name, params in HOOK_PARAMETERS.items()]
    return cases


def resolve(qualified, inst):
    module, name = qualified.split(".")
    owner = {"Velmorin": Velmorin, "Add_strategy_Velmorin": inst}.get(module)
    return getattr(owner if owner else native_hooks(), name)


@pytest.mark.parametrize("qualified, params", positional_or_keyword_functions(),
                         ids=[q for q, _ in positional_or_keyword_functions()])
def test_a_refused_call_is_worded_as_for_a_python_function(qualified, params, inst):
    fn = resolve(qualified, inst)
    if params is None:  # the installer's functions carry their signature
        params = list(inspect.signature(fn).parameters)
    reference = python_function(fn.__name__, params)
    for args, kwargs in refused_calls(params):
        messages = []
        for f in (fn, reference):
            with pytest.raises(TypeError) as info:
                f(*args, **kwargs)
            messages.append(str(info.value))
        assert messages[0] == messages[1], (args, kwargs)


class Key(str):
    """A keyword name of a str subclass: bound by its value, as the runtime does."""


SOLVE_REQUIRED = ["base_unit", "balance", "goal", "max_loss"]
GOOD = dict(rules="live", base_unit=0.5, balance=100, goal=20, max_loss=50)


@pytest.mark.parametrize("name, args, kwargs, message", [
    ("solve", ("live",), {}, "solve() takes no positional arguments"),
    ("solve", (1, 2, 3, 4, 5), GOOD, "solve() takes no positional arguments"),
    ("solve", (), {}, "solve() missing required argument 'base_unit'"),
    ("solve", (), dict(rules="live", base_unit=1), "solve() missing required argument 'balance'"),
    ("solve", (), dict(base_unit=1, balance=1, max_loss=1), "solve() missing required argument 'goal'"),
    ("solve", (), {**GOOD, "bogus": 1}, "'bogus' is an invalid keyword argument for solve()"),
    ("solve", (), {"bogus": 1}, "'bogus' is an invalid keyword argument for solve()"),
    ("solve", (), {**GOOD, "numbers": [1]}, "'numbers' is an invalid keyword argument for solve()"),
    ("solve", (), {**GOOD, "bäse_unit": 1}, "'bäse_unit' is an invalid keyword argument for solve()"),
    ("solve", (), {**GOOD, "base_unit\x00": 1}, "'base_unit\x00' is an invalid keyword argument for solve()"),
    ("solve", (), {**GOOD, "base_uni": 1}, "'base_uni' is an invalid keyword argument for solve()"),
    ("solve", (), {**GOOD, "base_units": 1}, "'base_units' is an invalid keyword argument for solve()"),
    ("trace", ("live",), {}, "trace() takes no positional arguments"),
    ("trace", (), GOOD, "trace() missing required argument 'numbers'"),
    ("trace", (), {**GOOD, "wheel": None, "numbers": []}, "'wheel' is an invalid keyword argument for trace()"),
    ("trace", (), {**GOOD, "keep_colour": True}, "'keep_colour' is an invalid keyword argument for trace()"),
])
def test_a_refused_keyword_only_call_is_worded_as_the_runtime_parser_words_it(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(_velmorin_odds, name)(*args, **kwargs)
    assert str(info.value) == message


def test_keyword_only_parameters_bind_by_value_and_optional_ones_may_be_left_out():
    plain = _velmorin_odds.solve(**GOOD)
    # The same call with keys that are equal, not identical, to the names.
    assert _velmorin_odds.solve(**{"".join(list(k)): v for k, v in GOOD.items()}) == plain
    assert _velmorin_odds.solve(**{Key(k): v for k, v in GOOD.items()}) == plain
    # Only the required ones given: rules takes its default ("live").
    assert _velmorin_odds.solve(**{k: GOOD[k] for k in SOLVE_REQUIRED}) == plain
    # Given in any order.
    assert _velmorin_odds.solve(**dict(reversed(list(GOOD.items())))) == plain


def test_a_flag_is_read_by_its_truth_and_a_failing_truth_test_propagates():
    class Truthy:
        def __bool__(self):
            return True

    class Failing:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    assert _velmorin_odds.solve(**GOOD, keep_colour=Truthy()) == _velmorin_odds.solve(**GOOD, keep_colour=True)
    assert _velmorin_odds.solve(**GOOD, reuse_spins=[]) == _velmorin_odds.solve(**GOOD, reuse_spins=False)
    for flag in ("keep_colour", "reuse_spins"):
        with pytest.raises(ZeroDivisionError, match="no truth"):
            _velmorin_odds.solve(**GOOD, **{flag: Failing()})


@pytest.mark.parametrize("name", ["solve", "trace"])
def test_the_signature_an_odds_function_shows_is_the_one_it_binds(name):
    fn = getattr(_velmorin_odds, name)
    params = inspect.signature(fn).parameters
    assert all(p.kind is p.KEYWORD_ONLY for p in params.values())
    required = [p for p, v in params.items() if v.default is v.empty]
    assert required == SOLVE_REQUIRED + (["numbers"] if name == "trace" else [])
    given = {**GOOD, "numbers": [1]} if name == "trace" else GOOD
    for left_out in required:
        with pytest.raises(TypeError) as info:
            fn(**{k: v for k, v in given.items() if k != left_out})
        assert str(info.value) == f"{name}() missing required argument '{left_out}'"
    # Every optional one shown may be given (its default) and is taken.
    plain = fn(**given)
    for p, v in params.items():
        if v.default is not v.empty:
            assert fn(**{**given, p: v.default}) == plain, p

"""The betting model: classification, stakes, returns, progression, switch."""
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import oracle
import Velmorin

RED_TABLE = [  # numbers -> (gross C, net C, gross A, net A), colour "Red", step 1
    ([0, 2, 4, 31, 35], (0, -14, 0, -15)),
    ([8, 10, 11, 13, 17, 20, 22, 26, 28, 29], (6, -8, 6, -9)),
    ([6, 33], (9, -5, 9, -6)),
    ([1, 5, 32, 34], (14, 0, 16, 1)),
    ([15, 24], (15, 1, 15, 0)),
    ([7, 14, 16, 19, 23, 25], (20, 6, 22, 7)),
    ([3, 36], (23, 9, 25, 10)),
    ([9, 12, 18, 21, 27, 30], (29, 15, 31, 16)),
]
BLACK_TABLE = [
    ([0, 1, 3, 34, 36], (0, -14, 0, -15)),
    ([7, 9, 12, 16, 18, 19, 21, 25, 27, 30], (6, -8, 6, -9)),
    ([5, 32], (9, -5, 9, -6)),
    ([4, 6, 31, 33], (14, 0, 16, 1)),
    ([14, 23], (15, 1, 15, 0)),
    ([10, 13, 15, 22, 24, 28], (20, 6, 22, 7)),
    ([2, 35], (23, 9, 25, 10)),
    ([8, 11, 17, 20, 26, 29], (29, 15, 31, 16)),
]
OUTCOMES = [(color, n, row) for color, table in (("Red", RED_TABLE), ("Black", BLACK_TABLE))
            for numbers, row in table for n in numbers]


def test_outcome_tables_cover_the_wheel_once_per_colour():
    for table in (RED_TABLE, BLACK_TABLE):
        assert sorted(n for numbers, _ in table for n in numbers) == list(range(37))


@pytest.mark.parametrize("color,number,row", OUTCOMES)
@pytest.mark.parametrize("step", [1, 3])
def test_gross_and_net_per_spin(color, number, row, step):
    gross_c, net_c, gross_a, net_a = (step * v for v in row)
    assert Velmorin.profit_brut_on_step(number, step, color, "Conservative") == gross_c
    assert Velmorin.profit_net_on_step(number, step, color, "Conservative") == net_c
    assert Velmorin.profit_brut_on_step(number, step, color, "Agressive") == gross_a
    assert Velmorin.profit_net_on_step(result=number, step=step, color=color, mode="Agressive") == net_a


@pytest.mark.parametrize("number,labels", [
    (0, (0, 0, 0)), (37, (0, 0, 0)), (-1, (0, 0, 0)), ("7", (0, 0, 0)), (None, (0, 0, 0)), (7.5, (0, 0, 0)),
    (7.0, ("Red", "First Dozen", "First Column")),
    (36, ("Red", "Third Dozen", "Third Column")),
    (1, ("Red", "First Dozen", "First Column")),
    (2, ("Black", "First Dozen", "Second Column")),
    (12, ("Red", "First Dozen", "Third Column")),
    (13, ("Black", "Second Dozen", "First Column")),
    (24, ("Black", "Second Dozen", "Third Column")),
    (25, ("Red", "Third Dozen", "First Column")),
    (10, ("Black", "First Dozen", "First Column")),
    (True, ("Red", "First Dozen", "First Column")),
    (2 ** 100, (0, 0, 0)),
])
def test_classification(number, labels):
    got = (Velmorin.get_color(number), Velmorin.get_dozen(number), Velmorin.get_column(number))
    assert got == labels
    assert [type(v) for v in got] == [type(v) for v in labels]


@pytest.mark.parametrize("pair, colour", [((10, 11), "Black"), ((18, 19), "Red"), ((28, 29), "Black")])
def test_colour_pairs_that_break_the_alternation(pair, colour):
    assert [Velmorin.get_color(n) for n in pair] == [colour, colour]


@pytest.mark.parametrize("mode,colour", [
    ("Conservative", 7), ("Agressive", 8), ("conservative", 8), ("Conservative ", 8), (None, 8), (1, 8)])
@pytest.mark.parametrize("step", [0, 1, 2, 5, -1, 2.5, True, 10 ** 30])
def test_stakes(mode, colour, step):
    assert Velmorin.bet_amount_on_color(step, mode) == colour * step
    assert Velmorin.bet_amount_on_dozen(step) == 2 * step
    assert Velmorin.bet_amount_on_column(step) == 3 * step
    assert Velmorin.bet_amount_on_double_street(step) is step
    total = Velmorin.bet_amount_per_step(step=step, mode=mode)
    assert total == (colour + 7) * step
    assert type(total) is type(oracle.bet_amount_per_step(step, mode))


@pytest.mark.parametrize("args,expected", [
    ((0, 0, 1, "Red", "Conservative"), (2, 0)),
    ((0, 8, 1, "Red", "Conservative"), (1, 1)),
    ((1, 6, 1, "Red", "Conservative"), (2, 0)),
    ((1, 0, 1, "Red", "Conservative"), (2, 0)),
    ((1, 9, 1, "Red", "Conservative"), (1, 1)),
    ((1, 1, 1, "Red", "Conservative"), (1, 1)),
    ((0, 9, 2, "Red", "Conservative"), (2, 0)),
    ((0, 0, 2, "Red", "Conservative"), (3, 0)),
    ((0, 9, 3, "Red", "Conservative"), (2, 0)),
    ((0, 15, 3, "Red", "Conservative"), (3, 0)),
    ((0, 24, 4, "Red", "Agressive"), (4, 0)),
    ((0, 8, 5, "Red", "Conservative"), (6, 0)),
])
def test_calculate_step(args, expected):
    got = Velmorin.calculate_step(*args)
    assert got == expected and type(got) is tuple


@pytest.mark.parametrize("args,expected", [
    (("Red", 3, 3), (0, "Black")),
    (("Black", 3, 3), (0, "Red")),
    (("Red", 2, 3), (2, "Red")),
    (("red", 3, 3), (0, "red")),
    ((None, 3, 3), (0, None)),
    (("Red", 1, 0), (1, "Red")),
    (("Red", 3, "3"), (3, "Red")),
    (("Red", 3.0, 3), (0, "Black")),
])
def test_switch_color(args, expected):
    got = Velmorin.switch_color(*args)
    assert got == expected and type(got) is tuple
    assert type(got[0]) is type(expected[0])


# Differential tests against the pure-Python transcription: same value and type.
numbers = st.one_of(st.integers(-1, 37), st.floats(-1, 37, allow_nan=False).map(lambda f: round(f * 2) / 2),
                    st.sampled_from(["7", "", None, True, False, 7.0, 2 ** 80, float("nan")]))
steps = st.one_of(st.sampled_from([0, 1, 2, 5, 2.5, -1, True, False, 10 ** 25, -0.0]), st.integers(-50, 50),
                  st.floats(-1e6, 1e6, allow_nan=False))
labels = st.sampled_from(["Red", "Black", "red", "Red ", None, 0, "Conservative", "Agressive",
                          "conservative", "Conservative ", "agressive"])


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b and (not isinstance(a, float) or math.copysign(1, a) == math.copysign(1, b))


def both(name, *args):
    expected = getattr(oracle, name)(*args)
    got = getattr(Velmorin, name)(*args)
    assert same(got, expected), (name, args, got, expected)


@settings(max_examples=300, deadline=None)
@given(numbers)
def test_classification_matches_oracle(n):
    for name in ("get_color", "get_dozen", "get_column"):
        both(name, n)


@settings(max_examples=300, deadline=None)
@given(numbers, steps, labels, labels)
def test_returns_match_oracle(n, step, color, mode):
    for name in ("profit_on_color", "profit_brut_on_step", "profit_net_on_step"):
        both(name, n, step, color, mode)
    both("profit_on_dozen", n, step)
    both("profit_on_column", n, color, step)
    both("profit_on_double_street", n, step)
    both("bet_amount_per_step", step, mode)


@settings(max_examples=500, deadline=None)
@given(st.one_of(st.integers(-3, 3), st.sampled_from([0.0, 1.5, True])), numbers, steps, labels, labels)
def test_progression_matches_oracle(partial, n, step, color, mode):
    both("calculate_step", partial, n, step, color, mode)


@settings(max_examples=300, deadline=None)
@given(labels, st.one_of(st.integers(-2, 5), st.sampled_from(["3", None, 3.0, float("nan")])),
       st.one_of(st.integers(-2, 5), st.sampled_from(["3", None, 3.0, float("nan")])))
def test_switch_matches_oracle(color, losses, threshold):
    both("switch_color", color, losses, threshold)


class Hostile:
    """A value whose operators raise: the call raises, never crashes."""

    def __eq__(self, other):
        raise ArithmeticError("eq")

    __hash__ = object.__hash__

    def __rmul__(self, other):
        raise ArithmeticError("mul")


@pytest.mark.parametrize("call", [
    lambda: Velmorin.get_color(Hostile()),
    lambda: Velmorin.bet_amount_on_color(Hostile(), "Red"),
    lambda: Velmorin.bet_amount_on_color(1, Hostile()),
    lambda: Velmorin.profit_on_color(9, 1, Hostile(), "Agressive"),
    lambda: Velmorin.calculate_step(0, 8, Hostile(), "Red", "Agressive"),
    lambda: Velmorin.switch_color("Red", Hostile(), 3),
])
def test_hostile_operands_raise_their_own_error(call):
    with pytest.raises(ArithmeticError):
        call()


def test_nan_never_equals_itself_in_switch():
    nan = float("nan")
    losses, color = Velmorin.switch_color("Red", nan, nan)
    assert color == "Red" and math.isnan(losses)
